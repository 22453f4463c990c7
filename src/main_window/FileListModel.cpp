#include "main_window/FileListModel.h"

#include "platform/files/FileUris.h"
#include "platform/files/Paths.h"

#include <QMimeData>
#include <algorithm>

namespace sonivane {

namespace {
const QString kUriListType = QStringLiteral("text/uri-list");
}

void FileListModel::setNames(const QString& folder, QStringList names) {
    beginResetModel();
    folder_ = folder;
    names_ = std::move(names);
    endResetModel();
}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(names_.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= names_.size())
        return {};
    return names_.at(index.row());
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
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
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
