#include "core/wmv.h"

Wmv::Wmv() {
    // Default read-out window: the whole sensor row, wavelengths not yet known,
    // so x holds the column numbers.
    x.resize(static_cast<std::size_t>(ncols) + 1);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] = static_cast<double>(i);
    y = x;
    sumy = y;
    fit1dx = x;

    mimg = WmImage16::Zero(fitheight, fitwidth);
    fit2dxy.first.resize(fitheight, fitwidth);
    fit2dxy.second.resize(fitheight, fitwidth);
    for (int r = 0; r < fitheight; ++r) {
        for (int c = 0; c < fitwidth; ++c) {
            fit2dxy.first(r, c) = c - fitwidth / 2;
            fit2dxy.second(r, c) = r - fitheight / 2;
        }
    }
    yvars = WmMatrix::Zero(7, 7);
}

Wmv::~Wmv() = default;
