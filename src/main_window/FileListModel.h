#pragma once

#include <QAbstractListModel>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

namespace sonivane {

// The names of the file list; nothing is looked up per file, so that folders of
// 100,000 files stay fluid. Files heard before are drawn muted: whether a row was heard
// is asked once per row, only when the row is drawn. Items dragged out are offered as file
// URIs of their full paths, to be copied: the files stay where they are.
class FileListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;

    // The names of the files in `folder`.
    void setNames(const QString& folder, QStringList names);
    const QStringList& names() const { return names_; }

    // Answers whether the file of that name in the shown folder was heard.
    using HeardLookup = std::function<bool(const QString& name)>;
    void setHeardLookup(HeardLookup lookup);
    // The row's file has sounded; its look changes at once.
    void markHeard(int row);
    bool heard(int row) const;
    // Asks again for the rows already drawn, whose answer may have changed (marks of an
    // earlier session found later); only rows whose look changes are redrawn.
    void refreshHeard();

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

private:
    enum class Heard : std::uint8_t { Unknown, No, Yes };

    QString folder_;
    QStringList names_;
    HeardLookup heardLookup_;
    // Per row, filled in as rows are drawn; mutable because drawing asks through data().
    mutable std::vector<Heard> heard_;
};

} // namespace sonivane
