#pragma once

#include <string>
#include <string_view>

namespace Engine {

// The digits that stand in for 0-9 when Eastern digits are asked for: Arabic-Indic (U+0660..U+0669)
// for Arabic, Extended Arabic-Indic (U+06F0..U+06F9) as Persian readers write them.
enum class EasternDigits { ArabicIndic, Persian };

// Rewrites Arabic-script text into its joined letter forms (presentation forms, U+FB50..U+FDFF and
// U+FE70..U+FEFF) in visual order, for renderers that draw code points left to right and do no
// shaping or bidirectional reordering of their own. Stateless; safe to share.
class ArabicShaper {
  public:
    // Each '\n'-separated line is one paragraph, laid out left to right in the returned string; its
    // direction follows its first strong letter (right to left when it has none). A line without
    // right-to-left letters keeps its order and code points, apart from digits and marks as asked.
    // Malformed UTF-8 comes out as U+FFFD.
    std::string Shape(std::string_view utf8, bool keepDiacritics, bool easternDigits,
                      EasternDigits digits = EasternDigits::ArabicIndic) const;
};

}  // namespace Engine
