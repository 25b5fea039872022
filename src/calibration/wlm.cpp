/*
 * Binds three functions of the wavemeter library at run time and reads the wavelength through
 * them. WLM_load first has the library loaded, then asks software_running again, because an
 * interface that is kept loaded does not tell whether the software still runs. The function
 * pointers are the shared state: loaded() needs all three, and a reading without them is 0.
 */
#include "calibration/wlm.h"

#include <QDir>
#include <QFileInfo>

#include "core/wmv.h"

WlmLibrary::WlmLibrary(QString name, QString ownFolder)
    : name_(std::move(name)), ownFolder_(std::move(ownFolder)) {}

bool WlmLibrary::bind(QLibrary& lib) {
    instantiate_ = reinterpret_cast<InstantiateFn>(lib.resolve("Instantiate"));
    getWavelength_ = reinterpret_cast<GetWavelengthFn>(lib.resolve("GetWavelength"));
    getIndex_ = reinterpret_cast<GetIndexFn>(lib.resolve("GetWLMIndex"));
    if (loaded()) return true;
    error_ = QStringLiteral("WLM library %1 lacks a function").arg(lib.fileName());
    // A partial set is cleared so that loaded() stays false and no pointer is left when load()
    // unloads the library next.
    instantiate_ = nullptr;
    getWavelength_ = nullptr;
    getIndex_ = nullptr;
    return false;
}

bool WlmLibrary::load() {
    if (loaded()) return true;
    error_.clear();
    lib_.setFileName(name_);
    if (!lib_.load()) {
        error_ = lib_.errorString();
        return false;
    }
    instantiate_ = reinterpret_cast<InstantiateFn>(lib_.resolve("Instantiate"));
    // software_running needs only instantiate_, so this check can come before bind() resolves the
    // other two functions.
    if (!instantiate_ || !software_running()) {
        // Second try: the copy in the program's own folder.
        instantiate_ = nullptr;
        lib_.unload();
        const QString own = QDir(ownFolder_).filePath(QFileInfo(name_).fileName());
        if (ownFolder_.isEmpty()) {
            error_ = QStringLiteral("Failed to connect to wavemeter");
            return false;
        }
        lib_.setFileName(own);
        if (!lib_.load()) {
            error_ = QStringLiteral("Failed to connect to wavemeter");
            return false;
        }
        instantiate_ = reinterpret_cast<InstantiateFn>(lib_.resolve("Instantiate"));
        if (!instantiate_ || !software_running()) {
            // Cleared before the unload, as the pointer could otherwise lead into code that is no
            // longer mapped.
            instantiate_ = nullptr;
            lib_.unload();
            error_ = QStringLiteral("Failed to connect to wavemeter");
            return false;
        }
    }
    if (!bind(lib_)) {
        lib_.unload();
        return false;
    }
    return true;
}

bool WlmLibrary::software_running() const {
    return instantiate_ && instantiate_(-1, 1, nullptr, 0) > 0;
}

double WlmLibrary::get_wavelength() const {
    return getWavelength_ ? getWavelength_(0.0) : 0.0;
}

bool WLM_load(Wmv& v, WlmLibrary& wlm) {
    if (!v.useWLM) return false;
    v.wlmOK = wlm.load() && wlm.software_running();
    return v.wlmOK;
}

double WLM_getwavelength(WlmLibrary& wlm) {
    return wlm.loaded() ? wlm.get_wavelength() : 0.0;
}
