// The lists' column headers, drawn by the browser: each column a framed box in the header
// colours with its title; in the track list the sorted column in the sort colours with a
// triangle pointing down for a descending sort and up otherwise.
#include "app/browser/ZvLibraryBrowser.h"

#include "gui/ZvQtString.h"
#include "library/ZvPlaylist.h"

#include <QHeaderView>
#include <QPainter>
#include <QPaintEvent>
#include <QPolygon>
#include <QTableView>

using namespace Zelvora;
using namespace Zelvora::Gui;

namespace {

// The most columns a header draws.
constexpr int kMostColumns = 100;
// The title starts this far into its box.
constexpr int kTitleInset = 4;
constexpr int kTitleTop = 2;
// A triangle needs this much room beside the title.
constexpr int kTriangleRoom = 20;

} // namespace

QString ZvLibraryBrowser::sortedColumnTitle() const
{
    if (!playlist_)
        return {};
    ZvObjectPtr<ZvString> field = playlist_->sortColumnName();
    return field ? toQString(field.get()) : QString();
}

bool ZvLibraryBrowser::paintHeader(bool waitList, QPaintEvent* event)
{
    QTableView* view = listView(waitList);
    QHeaderView* header = view ? view->horizontalHeader() : nullptr;
    if (!header)
        return false;
    QWidget* surface = header->viewport();
    QPainter painter(surface);
    const QRect area = event->rect();
    painter.fillRect(area, headerBackground_);
    painter.setFont(headerFont_);
    const int height = surface->height();
    const QString sorted = waitList ? QString() : sortedColumnTitle();
    const bool descending = !waitList && playlist_ && playlist_->sortDescending();
    const QFontMetrics metrics(headerFont_);
    const int count = std::min(header->count(), kMostColumns);
    for (int visual = 0; visual < count; ++visual) {
        const int logical = header->logicalIndex(visual);
        if (logical < 0 || header->isSectionHidden(logical))
            continue;
        const int width = header->sectionSize(logical);
        const QRect box(header->sectionViewportPosition(logical), 0, width, height);
        if (width <= 0 || !box.intersects(area))
            continue;
        const QString title = header->model() ? header->model()->headerData(logical, Qt::Horizontal).toString()
                                              : QString();
        const bool isSorted = !sorted.isEmpty() && title.compare(sorted, Qt::CaseInsensitive) == 0;
        painter.setPen(headerBorder_);
        painter.setBrush(isSorted ? headerSortFill_ : headerBackground_);
        painter.drawRect(box.adjusted(0, 0, -1, -1));
        painter.setPen(isSorted ? headerSortText_ : headerText_);
        painter.drawText(QRect(box.x() + kTitleInset, kTitleTop, std::max(width - kTitleInset, 0), height - kTitleTop),
                         Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, title);
        if (!isSorted || metrics.horizontalAdvance(title) + kTriangleRoom >= width)
            continue;
        const int right = box.x() + width;
        const QPolygon triangle = descending
                                      ? QPolygon({QPoint(right - 17, 5), QPoint(right - 4, 5), QPoint(right - 11, 12)})
                                      : QPolygon({QPoint(right - 11, 5), QPoint(right - 4, 12), QPoint(right - 17, 12)});
        painter.setPen(headerSortText_);
        painter.setBrush(headerSortText_);
        painter.drawPolygon(triangle);
    }
    return true;
}
