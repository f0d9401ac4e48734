#pragma once

// velmora-cli as a shell or a service manager starts it: in a working directory that holds the
// build's client certificate, with no display in its environment, its output read as it comes. The
// tests' own copy of the program (velmora-cli-test) by default, whose pace and error pause the
// environment shortens; the shipped velmora-cli when a test asks for it, which reads no such variable.
#include "support/ClientCertificate.h"
#include "support/TestWait.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

#include <csignal>

namespace testsupport {

// The two builds of the command line.
inline QString TestCli() {
    return QStringLiteral(VELMORA_CLI_TEST);
}
inline QString ShippedCli() {
    return QStringLiteral(VELMORA_CLI);
}

class TCliProcess {
public:
    explicit TCliProcess(const QString& program = TestCli()) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The command line must run where no display exists.
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            env.remove(QLatin1String(name));
        // A whole run in a moment; the defaults are the engine's one second and thirty seconds.
        env.insert(QStringLiteral("VELMORA_TEST_PACE_MS"), QStringLiteral("50"));
        env.insert(QStringLiteral("VELMORA_TEST_PAUSE_MS"), QStringLiteral("150"));
        m_process.setProcessEnvironment(env);
        m_process.setProgram(program);
    }
    ~TCliProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }
    TCliProcess(const TCliProcess&) = delete;
    TCliProcess& operator=(const TCliProcess&) = delete;

    void SetEnv(const QString& name, const QString& value) {
        QProcessEnvironment env = m_process.processEnvironment();
        env.insert(name, value);
        m_process.setProcessEnvironment(env);
    }
    // Runs in the child between fork and exec.
    void SetChildSetup(const std::function<void()>& setup) { m_process.setChildProcessModifier(setup); }

    bool Start(const QString& workDir, const QStringList& args) {
        m_process.setWorkingDirectory(workDir);
        m_process.setArguments(args);
        m_process.start();
        return m_process.waitForStarted(10000);
    }
    // Lets the output come in until `cond` holds or the time is up.
    bool WaitFor(const std::function<bool()>& cond, int ms = 20000) {
        return WaitUntil([&] { return Read(), cond(); }, ms);
    }
    bool WaitFinished(int ms = 20000) {
        const bool done = WaitFor([this] { return Finished(); }, ms);
        Read();
        return done;
    }
    void Signal(int signal) {
        // A process that has ended has no id, and kill(0) would signal the whole test's process group.
        if (const pid_t pid = Pid(); pid > 0)
            ::kill(pid, signal);
    }
    pid_t Pid() const { return pid_t(m_process.processId()); }

    bool Finished() const { return m_process.state() == QProcess::NotRunning; }
    bool Crashed() const { return m_process.exitStatus() == QProcess::CrashExit; }
    int ExitCode() const { return m_process.exitCode(); }
    const QByteArray& Out() const { return m_out; }
    const QByteArray& Err() const { return m_err; }
    QString ErrText() const { return QString::fromUtf8(m_err); }

private:
    void Read() {
        m_out += m_process.readAllStandardOutput();
        m_err += m_process.readAllStandardError();
    }

    QProcess m_process;
    QByteArray m_out;
    QByteArray m_err;
};

// One finished run: what it said and its exit status.
struct TCliResult {
    bool finished = false;
    bool crashed = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

inline TCliResult RunCli(const QString& workDir, const QStringList& args, int ms = 20000,
                         const QString& program = TestCli()) {
    TCliProcess process(program);
    TCliResult result;
    if (!process.Start(workDir, args))
        return result;
    result.finished = process.WaitFinished(ms);
    result.crashed = process.Crashed();
    result.exitCode = process.ExitCode();
    result.out = process.Out();
    result.err = process.Err();
    return result;
}

// A working directory with the build's client certificate, as the program needs it, and a separate
// folder for the run's files.
class TCliWorkDirs {
public:
    TCliWorkDirs() { ready = work.isValid() && files.isValid() && CopyClientCertificateInto(work.path()).isEmpty(); }
    QString Work() const { return work.path(); }
    QString Files() const { return files.path(); }
    QStringList FilesNamed(const QString& pattern) const {
        return QDir(files.path()).entryList({pattern}, QDir::Files, QDir::Name);
    }

    bool ready = false;

private:
    QTemporaryDir work;
    QTemporaryDir files;
};

// Standard error's lines, without the empty piece after the last line feed.
inline QStringList ErrLines(const QByteArray& err) {
    QStringList lines = QString::fromUtf8(err).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The lines without their time stamps: everything from the first ": " on.
inline QStringList Texts(const QStringList& lines) {
    QStringList texts;
    for (const QString& line : lines) {
        const qsizetype colon = line.indexOf(QStringLiteral(": "));
        texts.append(colon < 0 ? line : line.mid(colon));
    }
    return texts;
}

} // namespace testsupport
