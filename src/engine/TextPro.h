#pragma once
// A rich-text label with links: the renderer draws it as a Text; its links know where they
// were laid out, so a screen point can be turned into the link under it.
#include <string>
#include <vector>

#include "engine/Math.h"
#include "engine/RenderText.h"
#include "engine/UI.h"

namespace Vesk::Engine {

class Camera;

// Besides the tags Text reads, <link="id">shown text</link> marks a link (drawn in the
// surrounding colour, underlined). Markup that does not close is shown as it is.
class TextPro : public Cloneable<TextPro, Text> {
public:
    struct LinkInfo {
        std::string id;
        std::string text;  // shown text, tags removed
        int firstCharacter = 0;
        int characterCount = 0;
        // One rectangle per line the link spans, in the object's rectangle space (origin at
        // the pivot, y up); none when no font could be opened.
        std::vector<Rect> rects;
    };

    // The links of the current text, laid out as the renderer draws it; recomputed when the
    // text, its style or its rectangle changed.
    const std::vector<LinkInfo>& links();
    // The index in links() of the link under a screen point (pixels, bottom-left origin), or
    // -1, seen through `camera` as the event system sees UI rectangles (RectTransformUtility;
    // none: a canvas drawn over the screen).
    int FindIntersectingLink(Vector2 screenPoint, const Camera* camera);

private:
    std::string m_LayoutKey;
    std::vector<LinkInfo> m_Links;
};

}  // namespace Vesk::Engine
