/*
 * Turns search results into table rows and serves them to Qt views. devRow splits the address and
 * info text into four strings, which the model stores and data returns by row and column.
 * hostBoxAddress goes the other way and takes the "USB - " dressing off a shown serial address.
 */
#include "vekui/devtablemodel.h"

#include <QRegularExpression>

std::array<QString, 4> devRow(const QString& addr, const QString& info) {
    QString shown = addr;
    if (addr.left(3).compare("COM", Qt::CaseInsensitive) == 0)
        shown = "USB - " + addr.toUpper();
    else if (addr.startsWith("/dev/"))
        shown = "USB - " + addr; // a device path keeps its case
    // Split at the first three spaces: type, hardware code, firmware, rest.
    QStringList pieces;
    int from = 0;
    for (int k = 0; k < 3; ++k) {
        const int sp = info.indexOf(' ', from);
        if (sp < 0) break;
        pieces << info.mid(from, sp - from);
        from = sp + 1;
    }
    pieces << info.mid(from);
    // "A B C D E" splits into A, B, C and "D E": A becomes the device, "D E" the name and C the
    // version, while B is not shown.
    if (pieces.size() == 4) return {shown, pieces[0], pieces[3].trimmed(), pieces[2]};
    // With fewer than three spaces only the first word is kept, as the name.
    const QString first = pieces.isEmpty() ? QString() : pieces[0].trimmed();
    return {shown, "-", first.isEmpty() ? "-" : first, "-"};
}

std::optional<QString> hostBoxAddress(const QString& text) {
    if (text.isEmpty()) return std::nullopt;
    // Tested before the COM pattern, which matches anywhere and could pick "com1" out of a device
    // path. The six characters dropped are "USB - ".
    if (text.startsWith("USB - /dev/")) return text.mid(6).trimmed();
    static const QRegularExpression com("COM\\d+", QRegularExpression::CaseInsensitiveOption);
    const auto m = com.match(text);
    if (m.hasMatch()) return m.captured(0).toUpper();
    return text;
}

int DevTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells in a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int DevTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 4;
}

QVariant DevTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::TextAlignmentRole) return int(Qt::AlignCenter);
    if (role == Qt::DisplayRole)
        return rows_[static_cast<std::size_t>(index.row())]
                    [static_cast<std::size_t>(index.column())];
    return {};
}

QVariant DevTableModel::headerData(int section, Qt::Orientation o, int role) const {
    if (o != Qt::Horizontal || role != Qt::DisplayRole) return {};
    static const char* names[] = {"Address", "Device", "Name", "Version"};
    return section >= 0 && section < 4 ? QString(names[section]) : QVariant();
}

void DevTableModel::addRow(const QString& addr, const QString& info) {
    // Views must be told before and after rows_ changes; a reset also clears their selection.
    beginResetModel();
    rows_.push_back(devRow(addr, info));
    endResetModel();
}

void DevTableModel::clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}
