// The verification dialog's content: the plausibility check's text, the fit
// order box and the OK and Cancel buttons, built on a dialog given to it.
#pragma once

#include "calibration/calfit.h"

#include <string>
#include <vector>

class QComboBox;
class QDialog;
class QPushButton;
class QTextEdit;

class CalibVerify {
public:
    // Fills dialog: title "Verify calibration", a 390 x 490 content area at
    // (10, 10) with the text area, the order box (entries of orderlist, set to
    // order) and the buttons. candidate: the coefficients under verification.
    CalibVerify(QDialog* dialog, const Coeffs& candidate, int order,
                const std::vector<std::string>& orderlist);

    Coeffs candidate{};
    QTextEdit* linesout = nullptr;
    QComboBox* orderBox = nullptr;
    QPushButton* okbutton = nullptr;
    QPushButton* exitbutton = nullptr;
};
