/*
 * Builds the controls of the verification dialog and hands them out as plain pointers. Each widget
 * is a child of the content area, itself a child of the dialog, so the dialog frees them and the
 * pointers must not be used after it is gone. No signals are connected here.
 */
#include "calibration/calverify.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

CalibVerify::CalibVerify(QDialog* dialog, const Coeffs& cand, int order,
                         const std::vector<std::string>& orderlist)
    : candidate(cand) {
    dialog->setWindowTitle(QStringLiteral("Verify calibration"));
    auto* area = new QWidget(dialog);
    // Together with the 410 x 510 dialog size below, this leaves a margin of 10 pixels on every
    // side.
    area->setGeometry(10, 10, 390, 490);
    auto* column = new QVBoxLayout(area);
    column->setContentsMargins(0, 0, 0, 0);

    linesout = new QTextEdit(area);
    linesout->setMinimumHeight(100);
    linesout->setReadOnly(true);
    column->addWidget(linesout, 1);

    auto* orderRow = new QHBoxLayout;
    orderRow->setContentsMargins(0, 0, 35, 0);
    orderRow->addWidget(new QLabel(QStringLiteral("Calibration fit order "), area));
    orderBox = new QComboBox(area);
    for (const auto& name : orderlist)
        orderBox->addItem(QString::fromStdString(name));
    // The order serves directly as an index, so orderlist must start with order 0.
    orderBox->setCurrentIndex(order);
    orderRow->addWidget(orderBox, 1);
    column->addLayout(orderRow);

    auto* buttons = new QHBoxLayout;
    okbutton = new QPushButton(QStringLiteral("&OK"), area);
    exitbutton = new QPushButton(QStringLiteral("&Cancel"), area);
    buttons->addWidget(okbutton);
    buttons->addWidget(exitbutton);
    column->addLayout(buttons);

    // The dialog has no layout of its own: it frames the content area.
    dialog->resize(410, 510);
}
