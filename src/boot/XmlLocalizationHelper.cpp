/*
 * Turns one XML text into raw strings in the localization component, taking only the dictionaries
 * whose language equals the component's current one. ParseData loads the text, checks its depth,
 * then walks dictionaries and their entries; its helpers report trouble by throwing or by
 * recording an offset. A standard exception ends as a warning and a false result. Strings added
 * before a failure are not taken back.
 */
#include "boot/XmlLocalizationHelper.h"

#include <pugixml.hpp>
#include <stdexcept>

#include "engine/JsonInput.h"
#include "framework/Log.h"

namespace Vesk {

namespace {
// The returned pointer belongs to the parsed document, so copy or compare it while the document
// lives. An attribute that is present but empty passes.
const char* RequiredAttribute(const pugi::xml_node& node, const char* name) {
    auto a = node.attribute(name);
    if (!a)
        throw std::runtime_error(
            fmt::format("'{0}' element at offset {1} has no '{2}' attribute", node.name(), node.offset_debug(), name));
    return a.value();
}

// Elements nested deeper than any input may be (pugixml itself parses and frees without
// recursion, but whatever walks the tree later need not).
class DepthCheck : public pugi::xml_tree_walker {
public:
    // Stays -1 while no element is too deep, since real offsets start at 0.
    ptrdiff_t tooDeepAt = -1;
    bool for_each(pugi::xml_node& node) override {
        // depth() is 0 for the document's own children.
        if (node.type() != pugi::node_element || depth() < Engine::MaxNestingDepth) return true;
        tooDeepAt = node.offset_debug();
        // Ends the traversal, so the first offender in document order is the one reported.
        return false;
    }
};
}  // namespace

bool XmlLocalizationHelper::ParseData(Framework::LocalizationComponent& manager, std::string_view text,
                                      const std::any&) {
    try {
        const std::string language(Framework::ToString(manager.GetLanguage()));
        pugi::xml_document doc;
        auto result = doc.load_buffer(text.data(), text.size());
        if (!result) throw std::runtime_error(fmt::format("{0} at offset {1}", result.description(), result.offset));
        DepthCheck depth;
        doc.traverse(depth);
        if (depth.tooDeepAt >= 0)
            throw std::runtime_error(fmt::format("elements nest deeper than {0} levels at offset {1}",
                                                 Engine::MaxNestingDepth, depth.tooDeepAt));
        auto root = doc.child("Dictionaries");
        if (!root) throw std::runtime_error("no 'Dictionaries' element");
        for (auto dictionary : root.children()) {
            if (dictionary.type() != pugi::node_element || std::string_view(dictionary.name()) != "Dictionary")
                continue;
            // language is a std::string, so this compares text, not pointers. A Dictionary without
            // a Language attribute throws and ends the whole parse, even when a matching one came
            // before it.
            if (language != RequiredAttribute(dictionary, "Language")) continue;
            for (auto entry : dictionary.children()) {
                if (entry.type() != pugi::node_element || std::string_view(entry.name()) != "String") continue;
                std::string key = RequiredAttribute(entry, "Key");
                std::string value = RequiredAttribute(entry, "Value");
                // One refused key stops the parse: the entries after it are not read.
                if (!manager.AddRawString(key, value)) {
                    Framework::Log::Warning("Can not add raw string with key '{0}' which may be invalid or duplicate.",
                                            key);
                    return false;
                }
            }
        }
        return true;
    } catch (const std::exception& e) {
        Framework::Log::Warning("Can not parse dictionary data with exception '{0}'.", e.what());
        return false;
    }
}

}  // namespace Vesk
