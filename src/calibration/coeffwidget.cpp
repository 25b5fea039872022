#include "calibration/coeffwidget.h"

#include "calibration/calfit.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

namespace {

QLineEdit* valueBox(std::optional<double> value, int width, QWidget* parent) {
    auto* box = new QLineEdit(parent);
    box->setAlignment(Qt::AlignRight);
    box->setFixedWidth(width);
    box->setReadOnly(true); // for display: nothing reads an edit back
    if (value) box->setText(CoeffWidget::format(*value));
    return box;
}

} // namespace

CoeffWidget::CoeffWidget(const QString& text, std::optional<double> oldValue,
                         std::optional<double> newValue, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 1, 0, 1);
    if (!text.isEmpty()) {
        label = new QLabel(text, this);
        // 40 pixels, or as wide as the widest label ("Σ resid") needs in
        // this font, so that the boxes of every row line up.
        const int need = QFontMetrics(font()).horizontalAdvance(QString::fromUtf8("\u03A3 resid"));
        label->setFixedWidth(std::max(40, need + 4));
        row->addWidget(label);
    }
    const int width = QFontMetrics(font()).horizontalAdvance(QStringLiteral("...1.23456e-12.."));
    editOld = valueBox(oldValue, width, this);
    editNew = valueBox(newValue, width, this);
    row->addWidget(editOld);
    row->addWidget(editNew);
}

QString CoeffWidget::format(double value) {
    return QString::fromStdString(calprintf("%.6g", value));
}

void CoeffWidget::setOld(double value) {
    editOld->setText(format(value));
}

void CoeffWidget::setNew(double value) {
    editNew->setText(format(value));
}
