#pragma once

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <memory>

namespace sonivane {

class Overview;

// The whole file at a glance: the smallest and largest sample of each pixel column, one
// lane (or one per channel of a stereo file), the part already heard shaded and a
// playhead at the position heard. A press or a drag with the left button asks to seek.
// Colours come from the palette, so a dark desktop gives a dark strip. Window's thread.
class OverviewView : public QWidget {
    Q_OBJECT

public:
    explicit OverviewView(QWidget* parent);
    ~OverviewView() override;

    // The shape to draw; null while it is not known (an empty lane).
    void SetOverview(std::shared_ptr<const Overview> overview);
    bool HasOverview() const { return overview_ != nullptr; }
    // The playhead at `ms` of `lengthMs`; a negative length hides it. Repaints only the
    // columns between the old and the new place, and nothing when the column is the same.
    void SetPosition(std::int64_t ms, std::int64_t lengthMs);
    // The column the playhead stands in, -1 when hidden.
    int PlayheadX() const { return playheadX_; }
    // Paint events handled so far (for the benchmarks' repaint figures).
    long PaintCount() const { return paints_; }

    // The playhead's column for `ms` of `lengthMs` in a view `width` pixels wide.
    static int ColumnOf(std::int64_t ms, std::int64_t lengthMs, int width);
    // How long playback takes, at normal speed, from `ms` to the playhead's next column.
    static std::int64_t MsToNextColumn(std::int64_t ms, std::int64_t lengthMs, int width);

Q_SIGNALS:
    // A press or drag at this fraction of the width (0..1).
    void seekRequested(double fraction);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    // Draws both looks of the whole width once: as not yet heard, and as heard.
    void Render();
    void DrawLanes(QImage& image, const QColor& background, const QColor& wave) const;
    void Seek(double x);

    std::shared_ptr<const Overview> overview_;
    QImage ahead_;  // the part not heard yet
    QImage played_; // the part heard
    bool stale_ = true;
    int playheadX_ = -1;
    long paints_ = 0;
};

} // namespace sonivane
