/*
 * Creates the QApplication before the first test and destroys it after the last, so widgets can be
 * built only inside tests.
 */
#pragma once

// One QApplication for the whole test program (offscreen).

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>
#include <memory>

class QtAppEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        // Static because QApplication keeps referring to argc and argv for its whole life.
        static int argc = 1;
        static char name[] = "mainwindow_test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QApplication> app_;
};
