// The Allan view of the time-series window: the overlapping Allan deviation
// against averaging time on log-log axes with one-sigma error bars, the
// white-frequency-noise slope tau^-1/2 as a guide, and a line with the
// standard deviation, the drift rate and what was analysed. It only shows
// numbers it is handed (timeseries::allanOf computes them).
#pragma once

#include "timeseries/allan_logic.h"

#include <QWidget>

#include <string>

class QComboBox;
class QCustomPlot;
class QCPErrorBars;
class QCPGraph;
class QLabel;

class WmAllanView : public QWidget {
    Q_OBJECT
public:
    explicit WmAllanView(QWidget* parent = nullptr);

    // Names the absolute scale after the display unit ("pm" or "MHz").
    void setUnit(const std::string& unit);
    timeseries::AllanScale scale() const;
    void showResult(const timeseries::AllanResult& r);
    const timeseries::AllanResult& result() const { return result_; }
    // Results shown so far (tests wait on it).
    int shown() const { return shown_; }

    QCustomPlot* plot = nullptr;
    QCPGraph* points = nullptr;
    QCPErrorBars* bars = nullptr;
    QCPGraph* guide = nullptr;
    QComboBox* scaleBox = nullptr;
    QLabel* summary = nullptr;

signals:
    void scaleChanged();
    void resultShown(); // after every showResult

private:
    timeseries::AllanResult result_;
    int shown_ = 0;
};
