#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>

namespace sonivane {

// The names of the file list; nothing is looked up per file, so that folders of
// 100,000 files stay fluid. Items dragged out are offered as file URIs of their full
// paths, to be copied: the files stay where they are.
class FileListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // The names of the files in `folder`.
    void setNames(const QString& folder, QStringList names);
    const QStringList& names() const { return names_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    QString folder_;
    QStringList names_;
};

} // namespace sonivane
