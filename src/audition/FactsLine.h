#pragma once

#include <QString>
#include <QWidget>

namespace sonivane {

// One line of text cut with an ellipsis where it is too long for the width; the whole
// text is in its tooltip, shown exactly as written (a tag may look like markup).
class FactsLine : public QWidget {
public:
    explicit FactsLine(QWidget* parent);

    void SetText(const QString& text);
    QString Text() const { return text_; }
    // What fits the width now.
    QString ShownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
};

} // namespace sonivane
