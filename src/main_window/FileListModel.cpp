/*
 * Holds a folder's file names for the list view, plus a heard state per row that starts Unknown
 * and is settled lazily: data() asks heard() for the foreground colour, and heard() calls the
 * lookup once for that row and caches Yes or No. setNames and setHeardLookup reset every row to
 * Unknown. markHeard and refreshHeard only ever move rows to Yes, and they emit dataChanged for
 * just those rows. Rows dragged out become a uri-list of full paths built from folder_ and each
 * name.
 */
#include "main_window/FileListModel.h"

#include "platform/files/FileUris.h"
#include "platform/files/Paths.h"

#include <QBrush>
#include <QGuiApplication>
#include <QMimeData>
#include <QPalette>
#include <algorithm>

namespace sonivane {

namespace {
const QString kUriListType = QStringLiteral("text/uri-list");
}

void FileListModel::setNames(const QString& folder, QStringList names) {
    beginResetModel();
    folder_ = folder;
    names_ = std::move(names);
    // Sized to names_ so heard() and refreshHeard can index it by row; every answer kept for the
    // previous folder is dropped.
    heard_.assign(size_t(names_.size()), Heard::Unknown);
    endResetModel();
}

void FileListModel::setHeardLookup(HeardLookup lookup) {
    heardLookup_ = std::move(lookup);
    // Answers from the old lookup no longer hold, so the whole range is redrawn and data() asks
    // the new lookup as rows are drawn; an empty list has no row to name, so it is skipped.
    heard_.assign(size_t(names_.size()), Heard::Unknown);
    if (!names_.isEmpty())
        Q_EMIT dataChanged(index(0), index(int(names_.size()) - 1), {Qt::ForegroundRole});
}

void FileListModel::markHeard(int row) {
    // A row that is already Yes raises no redraw.
    if (row < 0 || row >= names_.size() || heard_[size_t(row)] == Heard::Yes)
        return;
    heard_[size_t(row)] = Heard::Yes;
    Q_EMIT dataChanged(index(row), index(row), {Qt::ForegroundRole});
}

bool FileListModel::heard(int row) const {
    if (row < 0 || row >= names_.size())
        return false;
    Heard& h = heard_[size_t(row)];
    // Without a lookup every row settles as No.
    if (h == Heard::Unknown)
        h = heardLookup_ && heardLookup_(names_.at(row)) ? Heard::Yes : Heard::No;
    return h == Heard::Yes;
}

void FileListModel::refreshHeard() {
    if (!heardLookup_)
        return;
    for (size_t row = 0; row < heard_.size(); ++row) {
        // Only No rows are asked: Unknown rows have not been drawn yet and are asked when they
        // are, and Yes never goes back.
        if (heard_[row] != Heard::No)
            continue;
        if (heardLookup_(names_.at(qsizetype(row)))) {
            heard_[row] = Heard::Yes;
            Q_EMIT dataChanged(index(int(row)), index(int(row)), {Qt::ForegroundRole});
        }
    }
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(names_.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= names_.size())
        return {};
    if (role == Qt::DisplayRole)
        return names_.at(index.row());
    // The name stays as it is; only its colour tells that it was heard.
    if (role == Qt::ForegroundRole && heard(index.row()))
        return QBrush(QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text));
    return {};
}

Qt::ItemFlags FileListModel::flags(const QModelIndex& index) const {
    return QAbstractListModel::flags(index) |
           (index.isValid() ? Qt::ItemIsDragEnabled : Qt::NoItemFlags);
}

QStringList FileListModel::mimeTypes() const {
    return {kUriListType};
}

QMimeData* FileListModel::mimeData(const QModelIndexList& indexes) const {
    // In the list's order, whatever order the selection was made in.
    std::vector<int> rows;
    for (const QModelIndex& index : indexes)
        if (index.isValid() && index.row() < names_.size())
            rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    // Removes duplicates, since the same row listed twice would otherwise give its path twice.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    // Null when no index names an existing row.
    if (rows.empty())
        return nullptr;
    QStringList paths;
    for (const int row : rows)
        paths.append(JoinPath(folder_, names_.at(row)));
    auto* data = new QMimeData;
    data->setData(kUriListType, FileUriList(paths));
    return data;
}

} // namespace sonivane
