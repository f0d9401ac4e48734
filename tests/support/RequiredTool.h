#pragma once

// A test that needs a program of the distribution (dbus-daemon, lintian, PostgreSQL's server, ...)
// says which Debian package to install when the program is missing. On a developer's machine it is
// skipped; under CI (CI=true or CI=1, as CI services set it) it fails, so that a CI machine that
// installed nothing can never pass by skipping. Only a missing tool is handled here: a test that
// depends on the machine rather than on a tool (running as root or not, say) skips as before.
#include <QByteArray>
#include <QStandardPaths>
#include <QString>
#include <gtest/gtest.h>

#include <string>

namespace testsupport {

inline bool UnderCi() {
    const QByteArray ci = qgetenv("CI");
    return ci == "true" || ci == "1";
}

inline std::string MissingToolMessage(const char* what, const char* package) {
    return std::string(what) + " is missing: install the Debian package " + package + " (scripts/deps.sh --tests)";
}

// The program's full path on PATH, or empty.
inline QString FindTool(const char* program) {
    return QStandardPaths::findExecutable(QString::fromLocal8Bit(program));
}

} // namespace testsupport

// Ends the test (or its SetUp) here: skipped, or failed under CI, naming `package`.
#define TOOL_MISSING(what, package)                                                                                    \
    do {                                                                                                               \
        const std::string missingToolMessage = ::testsupport::MissingToolMessage(what, package);                       \
        if (::testsupport::UnderCi())                                                                                  \
            FAIL() << missingToolMessage;                                                                              \
        else                                                                                                           \
            GTEST_SKIP() << missingToolMessage;                                                                        \
    } while (false)

// Ends the test as TOOL_MISSING does unless `program` is on PATH.
#define REQUIRE_TOOL(program, package)                                                                                 \
    do {                                                                                                               \
        if (::testsupport::FindTool(program).isEmpty())                                                                \
            TOOL_MISSING(program, package);                                                                            \
    } while (false)
