// ZvTrackListModel: the item model behind the track list and the wait list. It holds no rows:
// the row count is set from outside (as a virtual list's item count) and each cell's text,
// colour and font come from the text source, which keeps the row cache. data() never changes
// the row count; a count the source finds while answering is applied from the event queue.
// Main thread only.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class ZvTrackListModel : public QAbstractTableModel
{
public:
    // What a list asks of its owner for one cell.
    class TextSource
    {
    public:
        virtual QString cellText(const ZvTrackListModel* model, int32_t row, int32_t column) = 0;
        virtual std::optional<QColor> cellColour(const ZvTrackListModel* model, int32_t row, int32_t column) = 0;
        virtual bool cellItalic(const ZvTrackListModel* model, int32_t row) = 0;
        virtual ~TextSource() = default;
    };

    explicit ZvTrackListModel(TextSource* source, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Column titles; the view sets the widths.
    void setColumns(const QStringList& titles);
    const QStringList& columns() const noexcept { return columns_; }
    // The item count, keeping the selection of rows that stay.
    void setItemCount(int32_t count);
    // Empties the list (every selection goes with the rows).
    void deleteAllItems();
    // Applies the count from the event queue (while the view asks for data).
    void queueItemCount(int32_t count);
    // Every visible cell asks again.
    void redrawRows(int32_t first, int32_t last);

    void setFonts(const QFont& normal, const QFont& italic);
    // Columns whose cells read right-aligned.
    void setRightAligned(std::vector<bool> right) { rightAligned_ = std::move(right); }

private:
    TextSource* source_;   // not owned
    QStringList columns_;
    int32_t itemCount_ = 0;
    QFont font_;
    QFont italicFont_;
    std::vector<bool> rightAligned_;
};
