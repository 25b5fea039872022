#include "server/request.h"

#include <QString>
#include <QStringList>

namespace wmserver {

Request parseRequest(const std::string& bytes) {
    const QString text = QString::fromUtf8(bytes.data(), static_cast<int>(bytes.size())).trimmed();
    const QStringList fields = text.split(QLatin1Char(','));
    Request r;
    r.command = fields.front().trimmed().toLower().toStdString();
    for (int i = 1; i < fields.size(); ++i)
        r.args.push_back(fields[i].toStdString());
    return r;
}

std::string selectUnit(const std::vector<std::string>& args, const std::string& displayUnit,
                       const std::vector<std::string>& unitlist) {
    if (args.empty()) return displayUnit;
    const QString arg = QString::fromStdString(args.front()).trimmed().toLower();
    if (arg.isEmpty()) return displayUnit;
    for (const std::string& name : unitlist) {
        const QString unit = QString::fromStdString(name);
        if (arg == unit.toLower()) return name;
    }
    if (arg.startsWith(QLatin1Char('c'))) {
        for (const std::string& name : unitlist)
            if (!name.empty() && name[0] == 'c') return name;
    }
    return displayUnit;
}

std::optional<bool> parseFlag(const std::vector<std::string>& args) {
    const std::string flag = args.empty() ? std::string("true") : args.front();
    if (flag == "1" || flag == "true") return true;
    if (flag == "0" || flag == "false") return false;
    return std::nullopt;
}

} // namespace wmserver
