#pragma once
// Runs each test in a fresh temporary working directory.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

class TempWorkDir : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        previous_ = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
    }
    void TearDown() override { QDir::setCurrent(previous_); }

    // Writes `text` to `relPath` under the working directory (creating folders).
    void write(const std::string& relPath, const std::string& text) {
        const QString path = QDir(dir_.path()).filePath(QString::fromStdString(relPath));
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(text.data(), static_cast<qint64>(text.size()));
    }

    std::string path() const { return dir_.path().toStdString(); }

private:
    QTemporaryDir dir_;
    QString previous_;
};
