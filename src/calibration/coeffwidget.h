// One row of the calibration window's coefficient panel: an optional label, the
// "old" value and the "new" value, each in a right-aligned display box.
#pragma once

#include <QString>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;

class CoeffWidget : public QWidget {
    Q_OBJECT
public:
    CoeffWidget(const QString& label = QString(), std::optional<double> oldValue = std::nullopt,
                std::optional<double> newValue = std::nullopt, QWidget* parent = nullptr);

    // A value as the boxes show it: "%.6g".
    static QString format(double value);
    void setOld(double value);
    void setNew(double value);

    QLabel* label = nullptr; // null without a label text
    QLineEdit* editOld = nullptr;
    QLineEdit* editNew = nullptr;
};
