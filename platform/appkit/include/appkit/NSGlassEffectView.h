#pragma once
// AppKit's glass effect view: draws the system glass behind the one content view it
// embeds (macOS 26 and later).

#include <memory>

#include <appkit/NSView.h>

enum NSGlassEffectViewStyle : long {
    NSGlassEffectViewStyleRegular = 0,
    NSGlassEffectViewStyleClear = 1,
};

class NSGlassEffectView : public NSView {
public:
    static std::shared_ptr<NSGlassEffectView> create(CGRect frame);
    const char* className() const override;

    CGFloat cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(CGFloat radius) { cornerRadius_ = radius; }

    NSGlassEffectViewStyle style() const { return style_; }
    void setStyle(NSGlassEffectViewStyle style) { style_ = style; }

    // The embedded view, or nullptr (also once the view was moved out of the glass).
    // Setting it takes the old one out of the glass and adds the new one with its
    // frame as it is.
    std::shared_ptr<NSView> contentView() const;
    void setContentView(const std::shared_ptr<NSView>& view);

private:
    using NSView::NSView;
    CGFloat cornerRadius_ = 0;
    NSGlassEffectViewStyle style_ = NSGlassEffectViewStyleRegular;
    std::shared_ptr<NSView> contentView_;
};
