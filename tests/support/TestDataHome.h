#pragma once

// Every test gets a data directory of its own: the run engine keeps its journal in the user's data
// directory, and a test must neither touch the real user's journal nor take up a run that an
// earlier test left there. The same for the configuration directory, where the window keeps its
// place: no test starts with the user's or an earlier test's settings.
#include <QByteArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace testsupport {

class TTestDataHome : public ::testing::EmptyTestEventListener {
public:
    void OnTestStart(const ::testing::TestInfo&) override {
        m_dir = std::make_unique<QTemporaryDir>();
        qputenv("XDG_DATA_HOME", m_dir->path().toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (m_dir->path() + QStringLiteral("/config")).toLocal8Bit());
    }

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Installs the listener; call after InitGoogleTest.
inline void UseDataHomePerTest() {
    // gtest owns the listeners it is given.
    ::testing::UnitTest::GetInstance()->listeners().Append(std::make_unique<TTestDataHome>().release());
}

} // namespace testsupport
