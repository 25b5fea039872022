// The HighFinesse WLM interface: three functions of the WLM software library
// "wlmData", loaded by name at run time, and the driver calls that use it.
#pragma once

#include <cstdint>

#include <QLibrary>
#include <QString>

struct Wmv;

class WlmLibrary {
public:
    // name: the library as the system's library search finds it ("wlmData":
    // libwlmData.so); ownFolder: the program's folder, for the second try.
    explicit WlmLibrary(QString name = QStringLiteral("wlmData"), QString ownFolder = QString());

    // Loads the library and binds the functions; false with a message when it
    // cannot. A loaded interface is kept.
    bool load();
    bool loaded() const { return instantiate_ && getWavelength_ && getIndex_; }
    const QString& error() const { return error_; }

    bool software_running() const; // Instantiate(-1, 1, null, 0) > 0
    double get_wavelength() const; // GetWavelength(0.0); 0 when not loaded

private:
    using InstantiateFn = std::int32_t (*)(std::int32_t, std::int32_t, void*, std::int32_t);
    using GetWavelengthFn = double (*)(double);
    using GetIndexFn = std::int32_t (*)(std::int32_t);

    bool bind(QLibrary& lib);

    QString name_;
    QString ownFolder_;
    QLibrary lib_;
    QString error_;
    InstantiateFn instantiate_ = nullptr;
    GetWavelengthFn getWavelength_ = nullptr;
    GetIndexFn getIndex_ = nullptr;
};

// Only with useWLM: loads the interface when needed and sets wlmOK to whether
// the WLM software runs. A failed load is tried again at the next call.
bool WLM_load(Wmv& v, WlmLibrary& wlm);
// The WLM reading; 0 on any failure.
double WLM_getwavelength(WlmLibrary& wlm);
