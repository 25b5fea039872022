#pragma once

// The Spectrum and Camera menus' files: the current spectrum as text, the
// plot as PNG and PDF, and the whole sensor image as a 16-bit TIFF named with
// the time it was saved.

struct ToolContext;
class QCustomPlot;

// Spectrum > Save spectrum: one "%f\t%f\n" line per column, in the order of
// increasing raw wavelength, the wavelength in the display unit scaled by the
// multiplier.
void saveSpectrum(ToolContext& ctx);
// Spectrum > Save screenshot: the plot's figure into <name>.png and <name>.pdf.
void saveScreen(ToolContext& ctx, QCustomPlot* plot);
// Camera > Acquire full image: refused on USB; otherwise the sensor is read
// band by band (a "Progress" window with "Stop"), then saved.
void snapImage(ToolContext& ctx);
