#pragma once

#include <QAbstractListModel>
#include <QStringList>

namespace sonivane {

// The names of the file list; nothing is looked up per file, so that folders of
// 100,000 files stay fluid.
class FileListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    void setNames(QStringList names);
    const QStringList& names() const { return names_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    QStringList names_;
};

} // namespace sonivane
