/*
 * Draws text in the embedded typeface and takes the characters it lacks from installed system
 * fonts. Glyphs decides for each character which of the two applies, and getGlyphPositions turns
 * that into glyph numbers, where a number from systemGlyphBase upwards marks a system glyph. The
 * outline and edge table methods read the same mark to send each number back to its source. Where
 * neither FreeType nor fontconfig is built in, no system glyph is ever found and everything goes
 * to the embedded typeface.
 */
#include "FallbackTypeface.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#if JUCE_LINUX || JUCE_BSD
 #include <fontconfig/fontconfig.h>
 #include <ft2build.h>
 #include FT_FREETYPE_H
 #include FT_OUTLINE_H
#endif

namespace
{
// Glyph numbers of characters drawn from a system typeface: this plus the character. The embedded
// typeface numbers its glyphs by their characters, all below it.
constexpr int systemGlyphBase = 0x40000000;

// The character is recovered by subtracting the base: U+4E2D travels as 0x40004E2D. The highest
// code point, 0x10FFFF, still fits in an int above the base.
bool isSystemGlyph (int glyphNumber)
{
    return glyphNumber >= systemGlyphBase;
}
} // namespace

// Which characters the embedded typeface has, and the glyphs taken from system typefaces, each
// looked up once. Guarded by one lock: fonts may be measured off the message thread.
struct FallbackTypeface::Glyphs
{
    struct Glyph
    {
        // False also records a failed search, so a character that no font has is not searched for
        // again.
        bool found = false;
        juce::Path path; // in units of the font's height, baseline at 0
        float advance = 0.0f;
    };

    std::mutex lock;
    // Filled in the constructor and not changed afterwards, which is why primaryHas may read it
    // without the lock. The binary search depends on the sorting.
    std::vector<juce::juce_wchar> primaryCharacters; // sorted
    std::unordered_map<juce::juce_wchar, Glyph> systemGlyphs;

    bool primaryHas (juce::juce_wchar c) const
    {
        return std::binary_search (primaryCharacters.begin(), primaryCharacters.end(), c);
    }

    // The system glyph a character is drawn with, or null when it stays with the embedded typeface.
    const Glyph* systemGlyphFor (juce::juce_wchar c)
    {
        // Control characters are never drawn; what the embedded typeface has, it draws.
        if (c < 0x20 || primaryHas (c))
            return nullptr;

        // Held through load as well, because that uses the shared FreeType library and the list of
        // open faces.
        const std::lock_guard<std::mutex> held (lock);
        auto found = systemGlyphs.find (c);
        if (found == systemGlyphs.end())
            found = systemGlyphs.emplace (c, load (c)).first;
        // The pointer stays valid after the lock is released: entries are never erased or changed,
        // and an unordered_map does not move its elements when it grows.
        return found->second.found ? &found->second : nullptr;
    }

#if JUCE_LINUX || JUCE_BSD
    struct OpenFace
    {
        std::string file;
        int index = 0;
        FT_Face face = nullptr;
    };

    FT_Library library = nullptr;
    // Owns each face in it. Faces stay open until destruction, so that several characters from one
    // font share one opening.
    std::vector<OpenFace> faces;

    Glyphs (const void* data, size_t size)
    {
        if (FT_Init_FreeType (&library) != 0)
        {
            // With no library, load returns before any search, so characters missing from the
            // embedded typeface stay with it.
            library = nullptr;
            return;
        }
        FT_Face face = nullptr;
        if (data != nullptr && FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data), (FT_Long) size, 0, &face) == 0)
        {
            if (FT_Select_Charmap (face, FT_ENCODING_UNICODE) == 0)
            {
                FT_UInt index = 0;
                // FreeType signals the end of the character map by setting index to 0, not by the
                // character it returns.
                for (auto c = FT_Get_First_Char (face, &index); index != 0; c = FT_Get_Next_Char (face, c, &index))
                    primaryCharacters.push_back ((juce::juce_wchar) c);
                std::sort (primaryCharacters.begin(), primaryCharacters.end());
            }
            // The face is needed just to list the characters; nothing here refers to the font
            // bytes once the constructor is done.
            FT_Done_Face (face);
        }
    }

    ~Glyphs()
    {
        // Faces go before the library, since FT_Done_FreeType would destroy those still open and
        // leave these pointers dangling.
        for (auto& open : faces)
            FT_Done_Face (open.face);
        if (library != nullptr)
            FT_Done_FreeType (library);
    }

    FT_Face faceFor (const std::string& file, int index)
    {
        // A font collection holds several faces in one file, so the file name alone does not
        // identify a face.
        for (const auto& open : faces)
            if (open.file == file && open.index == index)
                return open.face;
        FT_Face face = nullptr;
        if (FT_New_Face (library, file.c_str(), index, &face) != 0 || FT_Select_Charmap (face, FT_ENCODING_UNICODE) != 0)
        {
            // The face can be open here although the call failed: the file was read but has no
            // Unicode map.
            if (face != nullptr)
                FT_Done_Face (face);
            return nullptr;
        }
        faces.push_back ({ file, index, face });
        return face;
    }

    // The installed outline typeface that the system's font configuration ranks first for a
    // sans-serif text with this character, and that has it.
    FT_Face findSystemFace (juce::juce_wchar c)
    {
        auto* pattern = FcPatternCreate();
        auto* wanted = FcCharSetCreate();
        if (pattern == nullptr || wanted == nullptr)
        {
            if (pattern != nullptr)
                FcPatternDestroy (pattern);
            if (wanted != nullptr)
                FcCharSetDestroy (wanted);
            return nullptr;
        }
        FcCharSetAddChar (wanted, (FcChar32) c);
        FcPatternAddString (pattern, FC_FAMILY, reinterpret_cast<const FcChar8*> ("sans-serif"));
        FcPatternAddCharSet (pattern, FC_CHARSET, wanted);
        FcPatternAddBool (pattern, FC_SCALABLE, FcTrue);
        // The substitutions apply the user's configuration and fill in defaults; fontconfig
        // expects both before a sort.
        FcConfigSubstitute (nullptr, pattern, FcMatchPattern);
        FcDefaultSubstitute (pattern);

        FT_Face chosen = nullptr;
        FcResult result = FcResultNoMatch;
        // FcFalse keeps the full ranking. Trimming would drop fonts whose characters are covered
        // by earlier ones, and an earlier one may be passed over below.
        if (auto* sorted = FcFontSort (nullptr, pattern, FcFalse, nullptr, &result))
        {
            for (int i = 0; i < sorted->nfont && chosen == nullptr; ++i)
            {
                auto* font = sorted->fonts[i];
                FcCharSet* has = nullptr;
                FcBool outline = FcFalse;
                FcChar8* file = nullptr;
                int index = 0;
                if (FcPatternGetCharSet (font, FC_CHARSET, 0, &has) != FcResultMatch || ! FcCharSetHasChar (has, (FcChar32) c)
                    || FcPatternGetBool (font, FC_OUTLINE, 0, &outline) != FcResultMatch || ! outline
                    || FcPatternGetString (font, FC_FILE, 0, &file) != FcResultMatch)
                    continue;
                // The result is not checked: a pattern without an index leaves it at 0, the first
                // face in the file.
                FcPatternGetInteger (font, FC_INDEX, 0, &index);
                // The face's own map is asked too, as the font may fail to open or differ from
                // what the configuration lists.
                if (auto* face = faceFor (reinterpret_cast<const char*> (file), index); face != nullptr && FT_Get_Char_Index (face, (FT_ULong) c) != 0)
                    chosen = face;
            }
            // Releases the file name and character set read above. The chosen face survives,
            // because faceFor keeps its own copy of the name.
            FcFontSetDestroy (sorted);
        }
        FcCharSetDestroy (wanted);
        FcPatternDestroy (pattern);
        return chosen;
    }

    static juce::Point<float> pointOf (const FT_Vector* v)
    {
        return { (float) v->x, (float) v->y };
    }

    static juce::Path outlineOf (FT_Outline& outline)
    {
        juce::Path path;
        FT_Outline_Funcs funcs {};
        funcs.move_to = [] (const FT_Vector* to, void* user)
        {
            auto& p = *static_cast<juce::Path*> (user);
            // FreeType reports no end of a contour, so each new one closes the one before it, and
            // the last is closed after the decomposition. Returning 0 from a callback lets the
            // decomposition go on.
            p.closeSubPath();
            p.startNewSubPath (pointOf (to));
            return 0;
        };
        funcs.line_to = [] (const FT_Vector* to, void* user)
        {
            static_cast<juce::Path*> (user)->lineTo (pointOf (to));
            return 0;
        };
        funcs.conic_to = [] (const FT_Vector* control, const FT_Vector* to, void* user)
        {
            static_cast<juce::Path*> (user)->quadraticTo (pointOf (control), pointOf (to));
            return 0;
        };
        funcs.cubic_to = [] (const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user)
        {
            static_cast<juce::Path*> (user)->cubicTo (pointOf (c1), pointOf (c2), pointOf (to));
            return 0;
        };
        FT_Outline_Decompose (&outline, &funcs, &path);
        path.closeSubPath();
        return path;
    }

    Glyph load (juce::juce_wchar c)
    {
        Glyph glyph;
        if (library == nullptr)
            return glyph;
        auto* face = findSystemFace (c);
        // Refuses a height of zero or less, which could not serve as the divisor for the scale.
        if (face == nullptr || face->ascender - face->descender <= 0)
            return glyph;
        const auto index = FT_Get_Char_Index (face, (FT_ULong) c);
        // Unscaled loading gives outline and metrics in the font's design units, which the scale
        // below relies on. Bitmap glyphs have no outline to convert and are refused.
        if (FT_Load_Glyph (face, index, FT_LOAD_NO_SCALE | FT_LOAD_NO_BITMAP | FT_LOAD_IGNORE_TRANSFORM | FT_LOAD_NO_HINTING) != 0
            || face->glyph->format != FT_GLYPH_FORMAT_OUTLINE)
            return glyph;

        // Scaled as the framework scales the embedded typeface: the font's height is its ascent
        // plus its descent, and y grows downwards.
        const auto scale = 1.0f / (float) (face->ascender - face->descender);
        // With an ascender of 1000 and a descender of -250 the scale is 1/1250, so an advance of
        // 500 units becomes 0.4 of the height. The negative y factor flips the outline.
        glyph.path = outlineOf (face->glyph->outline);
        glyph.path.applyTransform (juce::AffineTransform::scale (scale, -scale));
        glyph.advance = (float) face->glyph->metrics.horiAdvance * scale;
        glyph.found = true;
        return glyph;
    }
#else
    Glyphs (const void*, size_t) {}
    Glyph load (juce::juce_wchar) { return {}; }
#endif
};

// The base class is initialised first, so the name and style are read before the pointer is moved
// into primary.
FallbackTypeface::FallbackTypeface (juce::Typeface::Ptr primaryTypeface, const void* primaryData, size_t primaryDataSize)
    : juce::Typeface (primaryTypeface->getName(), primaryTypeface->getStyle()),
      primary (std::move (primaryTypeface)),
      glyphs (std::make_unique<Glyphs> (primaryData, primaryDataSize))
{
}

FallbackTypeface::~FallbackTypeface() = default;

float FallbackTypeface::getAscent() const { return primary->getAscent(); }
float FallbackTypeface::getDescent() const { return primary->getDescent(); }
float FallbackTypeface::getHeightToPointsFactor() const { return primary->getHeightToPointsFactor(); }
bool FallbackTypeface::isHinted() const { return primary->isHinted(); }

bool FallbackTypeface::drawsFromSystem (juce::juce_wchar c)
{
    return glyphs->systemGlyphFor (c) != nullptr;
}

void FallbackTypeface::getGlyphPositions (const juce::String& text, juce::Array<int>& glyphNumbers, juce::Array<float>& xOffsets)
{
    // Runs the embedded typeface draws are laid out by it whole, keeping its kerning.
    juce::String run;
    float x = 0.0f;
    // There is one offset more than there are glyphs: the leading 0, then the end of each glyph.
    xOffsets.add (0.0f);
    const auto flush = [&]
    {
        if (run.isEmpty())
            return;
        juce::Array<int> runGlyphs;
        juce::Array<float> runOffsets;
        primary->getGlyphPositions (run, runGlyphs, runOffsets);
        for (int i = 0; i < runGlyphs.size(); ++i)
        {
            glyphNumbers.add (runGlyphs.getUnchecked (i));
            // The run's own offsets start at 0, so x shifts them to where the run begins. Entry i
            // + 1 is the end of glyph i.
            xOffsets.add (x + runOffsets[i + 1]);
        }
        // The last offset is the run's whole width. If a run ends at 1.1 and a system glyph with
        // advance 0.6 follows, the next run starts at 1.7.
        x += runOffsets[runGlyphs.size()];
        run.clear();
    };

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;
        if (const auto* glyph = glyphs->systemGlyphFor (c))
        {
            // The pending run has to be laid out first, both to keep the glyphs in text order and
            // to bring x up to date.
            flush();
            x += glyph->advance;
            glyphNumbers.add (systemGlyphBase + (int) c);
            xOffsets.add (x);
        }
        else
        {
            run += juce::String::charToString (c);
        }
    }
    flush();
}

float FallbackTypeface::getStringWidth (const juce::String& text)
{
    // One system glyph is enough to need the full layout, whose last offset is the width. Text
    // without any is measured by the embedded typeface directly.
    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
        if (glyphs->systemGlyphFor (*p) != nullptr)
        {
            juce::Array<int> glyphNumbers;
            juce::Array<float> xOffsets;
            getGlyphPositions (text, glyphNumbers, xOffsets);
            return xOffsets.getLast();
        }
    return primary->getStringWidth (text);
}

bool FallbackTypeface::getOutlineForGlyph (int glyphNumber, juce::Path& path)
{
    if (! isSystemGlyph (glyphNumber))
        return primary->getOutlineForGlyph (glyphNumber, path);

    if (const auto* glyph = glyphs->systemGlyphFor ((juce::juce_wchar) (glyphNumber - systemGlyphBase)))
    {
        path = glyph->path;
        return true;
    }
    return false;
}

juce::EdgeTable* FallbackTypeface::getEdgeTableForGlyph (int glyphNumber, const juce::AffineTransform& transform, float fontHeight)
{
    if (! isSystemGlyph (glyphNumber))
        return primary->getEdgeTableForGlyph (glyphNumber, transform, fontHeight);
    // The base class builds the table from getOutlineForGlyph, which comes back to this class and
    // finds the system glyph's path.
    return juce::Typeface::getEdgeTableForGlyph (glyphNumber, transform, fontHeight);
}
