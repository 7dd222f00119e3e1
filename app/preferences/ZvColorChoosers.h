// The Theme page's colour controls, each painting into a back buffer: CColorBox, a framed swatch
// that can be picked; CLumChooser, a vertical lightness bar with a pointer; CHueSatChooser, a
// hue-by-saturation field with a square marker. The choosers keep HSL hue, saturation and
// lightness (0-1). They report to their page through `notify`: kColorChanged when a chooser
// changed its colour, kColorBoxPicked when a box was picked. GUI thread.
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

class CColorBox;

// The one that keeps the selected box (the Theme page).
class CColorBoxOwner
{
public:
    // Unselects the box selected before and keeps `box`.
    virtual void selectColorBox(CColorBox* box) = 0;
    virtual ~CColorBoxOwner() = default;
};

class CColorChooserControl : public QWidget
{
public:
    static constexpr int32_t kColorChanged = 4951;
    static constexpr int32_t kColorBoxPicked = 4952;
    using Notify = std::function<void(QWidget* sender, int32_t code)>;

    explicit CColorChooserControl(QWidget* parent);
    void setNotify(Notify notify) { notify_ = std::move(notify); }
    const QImage& backBuffer() const noexcept { return buffer_; }
    bool isDragging() const noexcept { return dragging_; }

protected:
    // Letting go of the button or losing the focus ends a drag.
    void mouseReleaseEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void notify(int32_t code);
    // The dialog's background, which hides what is drawn in it.
    QColor menuColor() const;
    // The system's edge thickness.
    int32_t edgeSize() const;
    void drawEtchedEdge(QPainter& painter, const QRect& rect) const;

    QImage buffer_;
    bool dragging_ = false;

private:
    Notify notify_;
};

class CColorBox : public CColorChooserControl
{
public:
    explicit CColorBox(QWidget* parent);
    // A box with an owner can be picked; without one it ignores clicks. Grey, unselected.
    void initialize(CColorBoxOwner* owner);
    void setColor(float red, float green, float blue, float alpha);
    void setSelected(bool on);
    bool isSelected() const noexcept { return selected_; }
    float red() const noexcept { return red_; }
    float green() const noexcept { return green_; }
    float blue() const noexcept { return blue_; }
    float alpha() const noexcept { return alpha_; }
    QRect swatch() const noexcept { return swatch_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void draw();

    float red_ = 0.5f, green_ = 0.5f, blue_ = 0.5f, alpha_ = 1.0f;
    CColorBoxOwner* owner_ = nullptr;
    QRect swatch_;
    bool selected_ = false;
};

class CLumChooser : public CColorChooserControl
{
public:
    static constexpr int32_t kBarWidth = 13;
    static constexpr int32_t kPointerWidth = 10;
    static constexpr int32_t kPointerHeight = 12;

    explicit CLumChooser(QWidget* parent);
    void setHueSaturation(float hue, float saturation);
    void setLightness(float lightness);
    void setColor(float hue, float lightness, float saturation);
    // Red, green and blue of the colour.
    void rgb(float* red, float* green, float* blue) const;
    float hue() const noexcept { return hue_; }
    float saturation() const noexcept { return saturation_; }
    float lightness() const noexcept { return lightness_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void layout();
    void paintBar();
    void drawPointer(bool erase);
    int32_t pointerY() const;
    void track(int32_t y);

    float hue_ = 0.0f, saturation_ = 0.0f, lightness_ = 0.5f;
    QImage pointer_;
    bool laidOut_ = false;
};

class CHueSatChooser : public CColorChooserControl
{
public:
    explicit CHueSatChooser(QWidget* parent);
    void setColor(float hue, float lightness, float saturation);
    float hue() const noexcept { return hue_; }
    float saturation() const noexcept { return saturation_; }
    float lightness() const noexcept { return lightness_; }
    // Where the field is drawn.
    QRect plot() const noexcept { return plot_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void layout();

    float hue_ = 0.0f, saturation_ = 0.0f, lightness_ = 0.5f;
    QRect plot_;
    bool laidOut_ = false;
};
