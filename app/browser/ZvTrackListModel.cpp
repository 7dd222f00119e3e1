/*
 * Serves a table view from a row count and a text source, without storing any cell. The view's
 * data() calls go on to the source, while the count, titles, fonts and alignment are set from
 * outside. Changes to the count or the titles are wrapped in Qt's begin and end calls, which keep
 * the view's selection and indexes in step.
 */
#include "app/browser/ZvTrackListModel.h"

#include <QPointer>

#include <algorithm>

ZvTrackListModel::ZvTrackListModel(TextSource* source, QObject* parent) : QAbstractTableModel(parent), source_(source)
{
}

// A valid parent is a cell, and cells in a table have no children.
int ZvTrackListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : itemCount_; }

int ZvTrackListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(columns_.size());
}

QVariant ZvTrackListModel::data(const QModelIndex& index, int role) const
{
    // The row test keeps an index made before the list shrank from reaching the source.
    if (!index.isValid() || !source_ || index.row() >= itemCount_)
        return {};
    auto* self = const_cast<ZvTrackListModel*>(this);
    switch (role) {
    case Qt::DisplayRole: return source_->cellText(self, index.row(), index.column());
    case Qt::ForegroundRole: {
        std::optional<QColor> colour = source_->cellColour(self, index.row(), index.column());
        return colour ? QVariant(*colour) : QVariant();
    }
    case Qt::FontRole: return source_->cellItalic(self, index.row()) ? italicFont_ : font_;
    case Qt::TextAlignmentRole: {
        // rightAligned_ may be shorter than the column list; columns beyond its end read
        // left-aligned.
        const bool right = size_t(index.column()) < rightAligned_.size() && rightAligned_[size_t(index.column())];
        return int((right ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    }
    default: return {};
    }
}

QVariant ZvTrackListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columns_.size())
        return {};
    return columns_.at(section);
}

Qt::ItemFlags ZvTrackListModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

void ZvTrackListModel::setColumns(const QStringList& titles)
{
    beginResetModel();
    columns_ = titles;
    endResetModel();
}

// Rows come and go at the end only: from 10 to 7 removes rows 7 to 9, and back to 10 inserts 7 to
// 9. itemCount_ must change between the begin and end calls.
void ZvTrackListModel::setItemCount(int32_t count)
{
    count = std::max(count, 0);
    if (count == itemCount_)
        return;
    if (count > itemCount_) {
        beginInsertRows({}, itemCount_, count - 1);
        itemCount_ = count;
        endInsertRows();
    } else {
        beginRemoveRows({}, count, itemCount_ - 1);
        itemCount_ = count;
        endRemoveRows();
    }
}

void ZvTrackListModel::deleteAllItems()
{
    if (itemCount_ == 0)
        return;
    beginResetModel();
    itemCount_ = 0;
    endResetModel();
}

// Changing rows inside data() would alter the model under the view that is reading it. Queued
// counts are applied in the order posted, so the last one stands.
void ZvTrackListModel::queueItemCount(int32_t count)
{
    QPointer<ZvTrackListModel> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, count] {
            if (self)
                self->setItemCount(count);
        },
        Qt::QueuedConnection);
}

void ZvTrackListModel::redrawRows(int32_t first, int32_t last)
{
    // On an empty list last becomes -1, so the test below returns before an invalid index is
    // built.
    first = std::max(first, 0);
    last = std::min(last, itemCount_ - 1);
    if (first > last || columns_.isEmpty())
        return;
    emit dataChanged(index(first, 0), index(last, int(columns_.size()) - 1));
}

// Sends no change signal, so rows already on show need redrawRows to pick up the new fonts.
void ZvTrackListModel::setFonts(const QFont& normal, const QFont& italic)
{
    font_ = normal;
    italicFont_ = italic;
}
