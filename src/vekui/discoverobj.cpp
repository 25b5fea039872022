/*
 * Runs one search from start to end and reports instruments by signal. The remembered address is
 * checked first and then filtered out of the serial and network results, so it is not listed
 * twice. The flag abort ends the search early and is true whenever none is running.
 */
#include "vekui/discoverobj.h"

#include "vekui/devtablemodel.h"
#include "vekui/veklog.h"

void DiscoverObj::run() {
    abort = false;
    const VekAbort stop = [this] { return abort.load(); };
    try {
        // The host box may show a serial port as "USB - COM3": try the bare port.
        const std::string first = hostBoxAddress(tryFirst).value_or(QString()).toStdString();
        if (!first.empty()) {
            if (auto r = check_connection(first, filter, std::nullopt, 0.2))
                emit deviceFound(QString::fromStdString(r->addr), QString::fromStdString(r->info));
        }
        // An abort during the first check leaves through the silent catch below.
        stop() ? throw SearchAborted() : void();
        auto usb = find_usb(filter, std::nullopt, stop);
        while (auto r = usb->next())
            if (r->addr != first)
                emit deviceFound(QString::fromStdString(r->addr), QString::fromStdString(r->info));
        // Cuts a port off: "host:7802" becomes "host", and without a colon the whole text stays.
        const std::string firstHost = first.substr(0, first.find(':'));
        auto eth = find_eth(filter, std::nullopt, stop, port, net);
        while (auto r = eth->next())
            if (r->addr != firstHost)
                emit deviceFound(QString::fromStdString(r->addr), QString::fromStdString(r->info));
    } catch (const SearchAborted&) {
    } catch (const std::runtime_error& e) {
        qCDebug(vekLog).noquote() << "Discoverer ended:" << e.what();
    } catch (const std::exception& e) {
        qCWarning(vekLog).noquote() << "Exception occurred while running discoverer:" << e.what();
    }
    // The exchange marks the search as over and tells in one atomic step whether it had been
    // aborted; an aborted one sends no finished.
    if (!abort.exchange(true)) emit finished();
}
