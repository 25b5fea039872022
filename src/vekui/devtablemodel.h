// The finder's table of instruments: "Address", "Device", "Name", "Version".
#pragma once

#include <QAbstractTableModel>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

// The row of one search result (address and INFO text).
std::array<QString, 4> devRow(const QString& addr, const QString& info);

// The address in the host box: nothing when empty; a serial port (COMn in any
// case, or the device path after "USB - ") as its bare name; else the text.
std::optional<QString> hostBoxAddress(const QString& text);

class DevTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation o, int role) const override;

    void addRow(const QString& addr, const QString& info);
    void clear();

private:
    std::vector<std::array<QString, 4>> rows_;
};
