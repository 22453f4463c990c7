/*
 * Draws a file's overview as min–max columns with a playhead, and turns left-button presses and
 * drags into seek fractions. Drawing is cached: SetOverview, a resize or a palette change marks
 * the cache stale, and the next paint renders two full-width images, one as not yet heard and one
 * as heard. Each paint then copies the heard image left of the playhead column and the other image
 * from it rightward. SetPosition therefore only moves that split and repaints the columns between
 * the old and new places.
 */
#include "audition/OverviewView.h"

#include "analysis/Overview.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

namespace sonivane {

namespace {

QColor Blend(const QColor& a, const QColor& b, double towardB) {
    // Mixes each colour channel linearly: 0 keeps a, 1 gives b; alpha is not carried over.
    const auto mix = [towardB](int x, int y) { return int(std::lround(x + (y - x) * towardB)); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

} // namespace

OverviewView::OverviewView(QWidget* parent) : QWidget(parent) {
    // Every pixel is drawn here; Qt need not clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setCursor(Qt::PointingHandCursor);
}

OverviewView::~OverviewView() = default;

void OverviewView::SetOverview(std::shared_ptr<const Overview> overview) {
    // The same shared pointer: nothing to redraw.
    if (overview == overview_)
        return;
    overview_ = std::move(overview);
    stale_ = true;
    update();
}

int OverviewView::ColumnOf(std::int64_t ms, std::int64_t lengthMs, int width) {
    // Hidden (-1) for a negative length or no width; a zero length puts the playhead at the left
    // edge.
    if (lengthMs < 0 || width <= 0)
        return -1;
    if (lengthMs == 0)
        return 0;
    // ms at the full length would give `width`, so the last column caps it. Example: 500 ms of
    // 1000 in 200 pixels gives column 100.
    const std::int64_t x = std::clamp<std::int64_t>(ms, 0, lengthMs) * width / lengthMs;
    return int(std::min<std::int64_t>(x, width - 1));
}

std::int64_t OverviewView::MsToNextColumn(std::int64_t ms, std::int64_t lengthMs, int width) {
    if (lengthMs <= 0 || width <= 0)
        return 0;
    const std::int64_t next = ColumnOf(ms, lengthMs, width) + 1;
    // The first millisecond at which the column is `next`: ceil(next * length / width).
    const std::int64_t at = (next * lengthMs + width - 1) / width;
    // At least 1 ms, so the timer always waits. Example: 0 ms of 1000 in 200 pixels: column 0,
    // next 1, at = ceil(1000/200) = 5, so 5 ms.
    return std::max<std::int64_t>(at - ms, 1);
}

void OverviewView::SetPosition(std::int64_t ms, std::int64_t lengthMs) {
    const int x = ColumnOf(ms, lengthMs, width());
    if (x == playheadX_)
        return;
    const int old = playheadX_;
    playheadX_ = x;
    // Hidden before or now: there is no old column to bound the area, so the whole view repaints.
    if (old < 0 || x < 0) {
        update();
        return;
    }
    // The shading between the two places changes, and both playhead columns.
    update(QRect(std::min(old, x), 0, std::abs(x - old) + 1, height()));
}

void OverviewView::Render() {
    stale_ = false;
    const qreal ratio = devicePixelRatioF();
    // The images are sized in device pixels so that columns stay sharp on scaled screens; an empty
    // size drops both images.
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    if (pixels.isEmpty()) {
        ahead_ = played_ = QImage();
        return;
    }
    const QPalette& p = palette();
    const QColor base = p.color(QPalette::Base);
    const QColor text = p.color(QPalette::Text);
    const QColor highlight = p.color(QPalette::Highlight);
    for (QImage* image : {&ahead_, &played_}) {
        *image = QImage(pixels, QImage::Format_RGB32);
        image->setDevicePixelRatio(ratio);
    }
    // Not heard: the wave in the text colour faded 30% toward the base. Heard: the highlight
    // colour on a base tinted 25% toward it.
    DrawLanes(ahead_, base, Blend(text, base, 0.3));
    DrawLanes(played_, Blend(base, highlight, 0.25), highlight);
}

void OverviewView::DrawLanes(QImage& image, const QColor& background, const QColor& wave) const {
    const int w = image.width();
    const int h = image.height();
    image.fill(background);
    QPainter painter(&image);
    const QColor rule = Blend(background, wave, 0.35);
    // A stereo file gets a lane per channel; any other one lane of all its channels.
    const int channels = overview_ ? overview_->Channels() : 0;
    const int lanes = channels == 2 ? 2 : 1;
    const int gap = lanes > 1 ? 2 : 0;
    // Stereo gets two lanes with a 2-pixel gap: a height of 60 gives lanes of 29 pixels, with tops
    // at 0 and 31.
    const int laneHeight = (h - gap * (lanes - 1)) / lanes;
    const std::int64_t frames = overview_ ? overview_->Frames() : 0;
    for (int lane = 0; lane < lanes; ++lane) {
        const int top = lane * (laneHeight + gap);
        const double half = (laneHeight - 1) / 2.0;
        const double centre = top + half;
        // The centre rule is drawn even without data, so a file not yet analysed shows flat lanes.
        painter.fillRect(0, int(std::floor(centre)), w, 1, rule);
        if (frames <= 0)
            continue;
        for (int x = 0; x < w; ++x) {
            // Each column covers frames [from, to). `to` is at least from+1, so a file shorter
            // than the width still reads one frame per column.
            const std::int64_t from = std::int64_t(x) * frames / w;
            const std::int64_t to = std::max(from + 1, std::int64_t(x + 1) * frames / w);
            // Starting at 0 makes each bar reach the centre line.
            float lo = 0, hi = 0;
            for (int c = 0; c < channels; ++c) {
                if (lanes == 2 && c != lane)
                    continue;
                const Overview::Range r = overview_->Column(c, from, to);
                lo = std::min(lo, r.min);
                hi = std::max(hi, r.max);
            }
            // Clamped to -1..1 and mapped so that +1 is the lane's top and -1 its bottom; the bar
            // is at least one pixel tall.
            const int y0 = int(std::floor(centre - double(std::clamp(hi, -1.0f, 1.0f)) * half));
            const int y1 = int(std::ceil(centre - double(std::clamp(lo, -1.0f, 1.0f)) * half));
            painter.fillRect(x, y0, 1, std::max(1, y1 - y0 + 1), wave);
        }
    }
}

void OverviewView::paintEvent(QPaintEvent* event) {
    ++paints_;
    if (stale_)
        Render();
    QPainter painter(this);
    const QRect area = event->rect();
    // A hidden playhead splits at 0, so the whole width shows as not heard.
    const int split = playheadX_ < 0 ? 0 : playheadX_;
    const qreal ratio = devicePixelRatioF();
    const auto blit = [&](const QImage& image, QRect part) {
        // Only the part inside the repainted area is copied, and its source rectangle is scaled to
        // the image's device pixels.
        part &= area;
        if (part.isEmpty() || image.isNull())
            return;
        const QRectF source(part.x() * ratio, part.y() * ratio, part.width() * ratio,
                            part.height() * ratio);
        painter.drawImage(QRectF(part), image, source);
    };
    blit(played_, QRect(0, 0, split, height()));
    blit(ahead_, QRect(split, 0, width() - split, height()));
    if (playheadX_ >= 0)
        painter.fillRect(QRect(playheadX_, 0, 1, height()) & area, palette().color(QPalette::Text));
}

void OverviewView::resizeEvent(QResizeEvent* event) {
    // A new size needs new images; they are rendered at the next paint.
    stale_ = true;
    QWidget::resizeEvent(event);
}

void OverviewView::changeEvent(QEvent* event) {
    // Palette colours are baked into the images, so they are rendered again.
    if (event->type() == QEvent::PaletteChange) {
        stale_ = true;
        update();
    }
    QWidget::changeEvent(event);
}

void OverviewView::mousePressEvent(QMouseEvent* event) {
    // Only the left button seeks.
    if (event->button() == Qt::LeftButton)
        Seek(event->position().x());
}

void OverviewView::mouseMoveEvent(QMouseEvent* event) {
    // A drag seeks at each move while the left button is held.
    if (event->buttons() & Qt::LeftButton)
        Seek(event->position().x());
}

void OverviewView::Seek(double x) {
    if (width() <= 0)
        return;
    Q_EMIT seekRequested(std::clamp(x / width(), 0.0, 1.0));
}

} // namespace sonivane
