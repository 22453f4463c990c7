/*
 * Reads the first SCENE, TAKE and NOTE elements of an iXML chunk by plain string search. ParseIxml
 * cuts the chunk at its first NUL. Element finds the literal open tag <NAME> and the next matching
 * close tag. XmlText turns the text between them into a string: CDATA is copied as is, five named
 * entities are decoded, the result holds at most kMaxIxmlField bytes, and blanks are trimmed from
 * both ends.
 */
#include "analysis/Ixml.h"

#include <algorithm>
#include <utility>

namespace sonivane {
namespace {

// Character data with entities decoded and CDATA unwrapped; stops at kMaxIxmlField.
std::string XmlText(std::string_view raw) {
    std::string out;
    // Each pass adds at most one byte, except a CDATA section, whose copy is clamped to the room
    // left, so the result never passes kMaxIxmlField.
    for (std::size_t i = 0; i < raw.size() && out.size() < kMaxIxmlField;) {
        if (raw.compare(i, 9, "<![CDATA[") == 0) {
            const std::size_t end = raw.find("]]>", i + 9);
            // An unclosed section runs to the end: "<![CDATA[ab" yields "ab".
            const std::size_t stop = end == std::string_view::npos ? raw.size() : end;
            out.append(raw.substr(i + 9, std::min(stop - (i + 9), kMaxIxmlField - out.size())));
            i = end == std::string_view::npos ? raw.size() : end + 3;
            continue;
        }
        if (raw[i] == '&') {
            static constexpr std::pair<std::string_view, char> kEntities[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
            bool done = false;
            for (const auto& [name, c] : kEntities) {
                if (raw.compare(i, name.size(), name) == 0) {
                    out.push_back(c);
                    i += name.size();
                    done = true;
                    break;
                }
            }
            // Any other ampersand, such as "&#38;", is copied as a plain character.
            if (done)
                continue;
        }
        out.push_back(raw[i++]);
    }
    // Field recorders pad with blanks.
    const std::size_t first = out.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    // The end is trimmed first so that `first` still indexes the leading blank run.
    out.erase(out.find_last_not_of(" \t\r\n") + 1);
    out.erase(0, first);
    return out;
}

// The text of the first <name>...</name> element; empty when there is none.
std::string Element(std::string_view xml, std::string_view name) {
    std::string open(1, '<'), close("</");
    open.append(name).push_back('>');
    close.append(name).push_back('>');
    const std::size_t start = xml.find(open);
    if (start == std::string_view::npos)
        return {};
    const std::size_t from = start + open.size();
    const std::size_t end = xml.find(close, from);
    if (end == std::string_view::npos)
        return {};
    return XmlText(xml.substr(from, end - from));
}

} // namespace

IxmlFields ParseIxml(std::string_view xml) {
    // A chunk may be padded with NULs.
    xml = xml.substr(0, std::min(xml.size(), xml.find('\0')));
    return {Element(xml, "SCENE"), Element(xml, "TAKE"), Element(xml, "NOTE")};
}

} // namespace sonivane
