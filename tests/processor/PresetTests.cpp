/*
 * Checks presets from their text to their effect: the stock presets' XML, the order of names,
 * storing, listing and importing files, and what loading a preset does to a processor. The file
 * tests share a fixture that deletes the preset folder before and after each test, so they work on
 * the real folder of the running user and must not run at the same time as one another. Files go
 * in through the fixture's manager or by hand and are read back through the manager or a
 * processor's preset list. Imports run without a dialog, through a chooser handler that the tests
 * install.
 */
#include <gtest/gtest.h>

#include "processor/DesktopServices.h"
#include "processor/FileManager.h"
#include "processor/PluginProcessor.h"
#include "processor/PresetName.h"
#include "processor/Presets.h"

#include <map>
#include <unistd.h>

namespace
{
using ValueMap = std::map<juce::String, juce::String>;

// The "value" text of every PARAM child, by id.
ValueMap valuesOf (const juce::XmlElement& root)
{
    // Of several PARAM children with one id the last wins, and a missing attribute reads as an
    // empty string. The map drops the order of the children, so order has to be tested apart from
    // it.
    ValueMap values;
    for (auto* param : root.getChildWithTagNameIterator ("PARAM"))
        values[param->getStringAttribute ("id")] = param->getStringAttribute ("value");
    return values;
}

float parameterValue (CairnV1AudioProcessor& processor, const juce::String& id)
{
    // The parameter holds its value in the range 0 to 1; the conversion gives it in its own unit,
    // as preset files write it. The id must name an existing parameter, because the pointer is
    // used as it comes.
    auto* parameter = processor.parameterState.getParameter (id);
    return parameter->convertFrom0to1 (parameter->getValue());
}

juce::String presetText (const juce::String& rootTag, const juce::String& params)
{
    // The parameters are inserted as ready markup without escaping, so callers can also build
    // content that is valid XML but no valid preset.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<" + rootTag + ">" + params + "</" + rootTag + ">";
}

// Every test starts with an empty preset folder and no chooser handler.
class PresetFiles : public ::testing::Test
{
protected:
    // Deleted here as well as in TearDown, so files left by a run that was broken off do not show
    // up in the listings.
    void SetUp() override { manager.getPresetsDir().deleteRecursively(); }

    void TearDown() override
    {
        // The handlers capture locals of the test by reference, so none may stay installed once
        // the test has ended. TearDown also runs after a failed ASSERT.
        DesktopServices::setChooserHandlerForTesting (nullptr);
        manager.getPresetsDir().deleteRecursively();
    }

    juce::StringArray presetFileNames() const
    {
        juce::StringArray names;
        // Folders and hidden files are included, so a temporary file left behind by a save or
        // import makes the comparison fail.
        for (const auto& file : manager.getPresetsDir().findChildFiles (juce::File::findFilesAndDirectories, false, "*"))
            names.add (file.getFileName());
        // Sorting with case gives a fixed order whatever order the file system returns:
        // "Other_Root" comes before "Warm_Pad", and capitals come before small letters.
        names.sort (false);
        return names;
    }

    static juce::StringArray namesOf (const juce::Array<Presets::Preset>& presets)
    {
        juce::StringArray names;
        for (const auto& preset : presets)
            names.add (preset.name);
        return names;
    }

    FileManager manager;
};
} // namespace

TEST (StockPresets, NamesOrderAndFormat)
{
    CairnV1AudioProcessor processor;
    const auto stock = processor.presets.getStockPresets();

    const juce::StringArray expectedNames { "Init", "Jitter Textures", "Pseudo-Delay", "Shimmer Loops", "Longgg Echoes",
                                            "Murky", "Total Chaos", "Skipping Delay", "Slapback" };
    // Must stop the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ (stock.size(), expectedNames.size());

    // The parameter IDs in alphabetical order, as the processor has them.
    juce::StringArray ids;
    for (auto* parameter : processor.getParameters())
        ids.add (dynamic_cast<juce::RangedAudioParameter*> (parameter)->getParameterID());
    ids.sort (false);
    ASSERT_EQ (ids.size(), 26);

    for (int i = 0; i < stock.size(); ++i)
    {
        SCOPED_TRACE (expectedNames[i]);
        EXPECT_EQ (stock[i].name, expectedNames[i]);

        const auto xml = juce::parseXML (stock[i].xml);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "NRVTessary");
        // The root carries nothing but its children, so no link id or other property of a session
        // comes with a stock preset.
        EXPECT_EQ (xml->getNumAttributes(), 0);

        juce::StringArray order;
        for (auto* child : xml->getChildIterator())
        {
            EXPECT_EQ (child->getTagName(), "PARAM");
            order.add (child->getStringAttribute ("id"));
        }
        // Comparing the whole list catches a missing, repeated, additional or misplaced parameter
        // in one step.
        EXPECT_EQ (order, ids);
    }
}

TEST (StockPresets, InitIsTheDefaultStateAndTheOthersDifferAsDesigned)
{
    CairnV1AudioProcessor fresh;
    const auto stock = fresh.presets.getStockPresets();

    // Init is exactly what a new processor writes, value texts included.
    const auto init = valuesOf (*juce::parseXML (stock[0].xml));
    // The texts are compared, not the numbers, so "50" in place of "50.0" would fail.
    EXPECT_EQ (init, valuesOf (*fresh.getParameterXml()));

    // Every other stock preset is Init with these values changed.
    const std::map<juce::String, ValueMap> differences {
        { "Jitter Textures", { { "crossfadeWindow", "0.2999999821186066" }, { "looperBufferLengthSeconds", "1.0" }, { "slopCoefficient", "100.0" } } },
        { "Pseudo-Delay", { { "decayRateSeconds", "2.440000057220459" }, { "fadeTimePercentage", "50.0" }, { "looperBufferLengthSeconds", "1.0" }, { "looperBufferLengthSynced", "3.0" }, { "tempoSynced", "1.0" } } },
        { "Shimmer Loops", { { "crossfadeWindow", "0.2999999821186066" }, { "reversePlayback", "1.0" }, { "semitonePlayback", "12.0" }, { "slopCoefficient", "50.0" } } },
        { "Longgg Echoes", { { "fadeTimeMode", "1.0" }, { "fadeTimeSeconds", "2.5" }, { "macroDecayRateSeconds", "45.11000061035156" }, { "macroLooperBufferLengthSeconds", "9.929999351501465" }, { "macroMode", "1.0" } } },
        { "Murky", { { "crossfadeWindow", "0.2999999821186066" }, { "lowpassFrequency", "895.0" }, { "semitonePlayback", "-12.0" }, { "slopCoefficient", "50.0" } } },
        { "Total Chaos", { { "looperBufferLengthSeconds", "1.0" }, { "slopCoefficient", "100.0" } } },
        { "Skipping Delay", { { "decayRateSeconds", "5.389999866485596" }, { "looperBufferLengthSynced", "6.0" }, { "randomSkipPercentage", "30.0" }, { "tempoSynced", "1.0" } } },
        { "Slapback", { { "decayRateSeconds", "1.0" }, { "fadeTimePercentage", "1.0" }, { "looperBufferLengthSeconds", "1.009999990463257" } } },
    };

    // Starts at 1 because Init is the base the others are built from and has no row in the table.
    for (int i = 1; i < stock.size(); ++i)
    {
        SCOPED_TRACE (stock[i].name);
        auto expected = init;
        // The lookup throws for a name without a row, so a new stock preset cannot pass unnoticed.
        // For "Murky" four of Init's values are replaced, such as the lowpass frequency with
        // 895.0, and the rest must match Init.
        for (const auto& [id, value] : differences.at (stock[i].name))
            expected[id] = value;
        EXPECT_EQ (valuesOf (*juce::parseXML (stock[i].xml)), expected);

        // Loading it sets exactly those values (each is in range and on the parameter's grid).
        CairnV1AudioProcessor processor;
        // Uses a new processor for each preset, so no value can be left over from the preset
        // before.
        processor.loadPreset (stock[i].name, stock[i].xml, false);
        for (const auto& [id, value] : expected)
        {
            SCOPED_TRACE (id);
            // The value goes through the 0 to 1 form and back, which may cost a last digit. This
            // comparison allows four units in the last place, so that rounding passes while a
            // value clamped to its range or moved to another grid step fails.
            EXPECT_FLOAT_EQ (parameterValue (processor, id), value.getFloatValue());
        }
    }
}

TEST (PresetComparator, OrdersByNameIgnoringCaseShorterFirst)
{
    const auto less = [] (const char* a, const char* b)
    {
        // Only the sign of the result has a meaning. The preset's text is left empty because names
        // alone are being ordered here.
        return Presets::PresetComparator::compareElements ({ a, {} }, { b, {} }) < 0;
    };

    EXPECT_TRUE (less ("Alpha", "beta"));
    // A comparison with case would fail this: "G" is 71 and "b" is 98, so "Gamma" would come
    // first.
    EXPECT_TRUE (less ("beta", "Gamma"));
    EXPECT_TRUE (less ("ab", "ABC"));
    EXPECT_FALSE (less ("ABC", "ab"));
    EXPECT_TRUE (less ("a", "B"));
    // Names that differ only in case are equal to the comparator, so it gives no order between two
    // such presets.
    EXPECT_EQ (Presets::PresetComparator::compareElements ({ "Loop", {} }, { "LOOP", {} }), 0);
}

TEST_F (PresetFiles, SaveListAndNameRoundTrip)
{
    CairnV1AudioProcessor processor;
    const auto xml = processor.getParameterXml();

    // The names cover what the file name has to carry: spaces, which become underscores, a dot
    // inside the name that must not be taken for the start of the extension, a leading tilde that
    // must not turn into a home folder, and a leading space.
    for (const auto* name : { "My Loop", "beta", "Alpha", "gamma", "v1.2 final", "~home", " lead" })
        EXPECT_TRUE (manager.storePreset (name, *xml)) << name;

    // Put there by hand: an underscore reads back as a space, hidden files are listed too; other
    // extensions are not presets.
    ASSERT_TRUE (manager.getPresetsDir().getChildFile ("a_b.tessary").replaceWithText ("by hand"));
    // This file has the name "." and the preset extension, and its leading dot makes it hidden on
    // Linux.
    ASSERT_TRUE (manager.getPresetsDir().getChildFile ("..tessary").replaceWithText ("by hand"));
    ASSERT_TRUE (manager.getPresetsDir().getChildFile ("x.tessary.bak").replaceWithText ("backup"));
    ASSERT_TRUE (manager.getPresetsDir().getChildFile ("Y.TESSARY").replaceWithText ("other case"));
    // A folder with the right ending is no preset, and the file put inside it next shows that the
    // listing does not go down into folders.
    ASSERT_TRUE (manager.getPresetsDir().getChildFile ("folder.tessary").createDirectory());
    ASSERT_TRUE (manager.getPresetsDir().getChildFile ("folder.tessary").getChildFile ("inner.tessary").replaceWithText ("deep"));

    EXPECT_TRUE (presetFileNames().contains ("My_Loop.tessary"));
    EXPECT_TRUE (presetFileNames().contains ("..tessary"));
    EXPECT_TRUE (presetFileNames().contains ("~home.tessary"));

    // Sorted ignoring case; on Linux file names are compared with case, so Y.TESSARY is no preset.
    const auto listed = processor.presets.getUserPresets();
    // Space, 32, sorts before the dot, 46, then come the letters, and the tilde, 126, is last.
    EXPECT_EQ (namesOf (listed), juce::StringArray ({ " lead", ".", "a b", "Alpha", "beta", "gamma", "My Loop", "v1.2 final", "~home" }));

    for (const auto& preset : listed)
    {
        SCOPED_TRACE (preset.name);
        // These two hold no XML. Listing hands their text on as it is, so whether a file can be
        // parsed only matters when it is loaded.
        if (preset.name == "a b" || preset.name == ".")
        {
            EXPECT_EQ (preset.xml, "by hand");
            continue;
        }
        const auto parsed = juce::parseXML (preset.xml);
        ASSERT_NE (parsed, nullptr);
        // With false the order of attributes counts too, so the stored document must match the
        // original closely.
        EXPECT_TRUE (parsed->isEquivalentTo (xml.get(), false));
    }
}

TEST_F (PresetFiles, FileFormatIsTheDefaultXmlText)
{
    juce::XmlElement xml ("NRVTessary");
    xml.createNewChildElement ("PARAM")->setAttribute ("id", "thresholdVolumeDb");
    ASSERT_TRUE (manager.storePreset ("Format", xml));

    const auto text = manager.getPresetsDir().getChildFile ("Format.tessary").loadFileAsString();
    // The literal start pins the line ends and the blank line after the declaration, which the
    // comparison with toString alone would let change along with the library.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<NRVTessary>\r\n  <PARAM")) << text;
    EXPECT_EQ (text, xml.toString());
}

TEST_F (PresetFiles, RefusedNamesWriteNothing)
{
    const juce::XmlElement xml ("NRVTessary");
    // Hidden files and names whose file (or the writer's temporary sibling) would not fit the file
    // system's 255-byte names are refused too.
    const juce::String names[] = { "../escape", "sub/name", "back\\slash", "line\nbreak", "tab\tname",
                                   juce::String::charToString (0x1b) + "[1m", juce::String::charToString (0x7f),
                                   "", ".", "..", ".hidden", ". .",
                                   juce::String::repeatedString ("a", PresetName::maxBytes + 1),
                                   juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe6\xbc\xa2"), PresetName::maxBytes / 3 + 1),
                                   juce::String::repeatedString ("a", 250) };

    // The bound counts bytes, not characters. With a bound of 200, the repeated three-byte
    // character comes to 67 characters but 201 bytes, one too many.
    for (const auto& name : names)
    {
        // Quoted so that the empty name and names made of dots or spaces can be told apart in the
        // output.
        SCOPED_TRACE (name.quoted().toStdString());
        EXPECT_FALSE (manager.storePreset (name, xml));
    }

    EXPECT_TRUE (presetFileNames().isEmpty());
    // "../escape" could put its file outside the preset folder, where the listing above does not
    // look.
    EXPECT_FALSE (manager.getProductDir().getChildFile ("escape.tessary").exists());
}

TEST_F (PresetFiles, NamesUpToTheByteBoundAreStoredAndReadBackAsTyped)
{
    CairnV1AudioProcessor processor;
    const auto xml = processor.getParameterXml();
    // Two ASCII bytes and three-byte characters up to the bound exactly.
    const auto cjk = juce::String ("ab") + juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe6\xbc\xa2"), (PresetName::maxBytes - 2) / 3);
    // With a bound of 200, the mixed name is 2 + 66 * 3 = 200 bytes, exactly at the bound. The
    // third name shows that dots are accepted when they do not lead.
    const juce::String names[] = { juce::String::repeatedString ("a", PresetName::maxBytes), cjk, "Dots. In. Between." };

    for (const auto& name : names)
    {
        SCOPED_TRACE (name.toStdString());
        ASSERT_LE ((int) name.getNumBytesAsUTF8(), PresetName::maxBytes);
        EXPECT_TRUE (manager.storePreset (name, *xml));
    }
    // Guards the test itself: if the bound changed so that two bytes and whole three-byte
    // characters no longer filled it, the name would fall short of the edge it is meant to test.
    EXPECT_EQ ((int) cjk.getNumBytesAsUTF8(), PresetName::maxBytes);

    juce::StringArray expected (names, 3);
    // Both lists are sorted by the same rule, so this compares which names are there and leaves
    // the listing's order to the test above.
    expected.sort (true);
    auto listed = namesOf (processor.presets.getUserPresets());
    listed.sort (true);
    EXPECT_EQ (listed, expected);
}

TEST_F (PresetFiles, AFailedSaveLeavesNoEmptyFileAndKeepsTheOldOne)
{
    juce::XmlElement first ("NRVTessary");
    first.setAttribute ("which", "first");
    ASSERT_TRUE (manager.storePreset ("Keep", first));
    // Kept to compare after the refused overwrite: a failed save must leave the earlier content as
    // it was, not cut short.
    const auto before = manager.getPresetsDir().getChildFile ("Keep.tessary").loadFileAsString();

    // A folder where the file should go: the write cannot succeed.
    ASSERT_TRUE (manager.getPresetsDir().getChildFile ("Blocked.tessary").createDirectory());
    EXPECT_FALSE (manager.storePreset ("Blocked", first));
    // The folder itself is still there, and no temporary file stays beside it from the failed
    // write.
    EXPECT_EQ (presetFileNames(), juce::StringArray ({ "Blocked.tessary", "Keep.tessary" }));

    // A folder that cannot be written (root may write anyway, so only check when it cannot).
    const auto folder = manager.getPresetsDir();
    // Mode 0555 leaves the folder readable but allows no new entries, which a writer that goes
    // through a temporary sibling needs even to replace an existing file. The mode is set back at
    // the end so that TearDown can delete the contents.
    ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0555), 0);
    if (::access (folder.getFullPathName().toRawUTF8(), W_OK) != 0)
    {
        juce::XmlElement second ("NRVTessary");
        second.setAttribute ("which", "second");
        // Covers overwriting, where there is old content to lose; the save after it covers a new
        // name, where an empty file could be left.
        EXPECT_FALSE (manager.storePreset ("Keep", second));
        EXPECT_FALSE (manager.storePreset ("New Name", second));
        EXPECT_EQ (folder.getChildFile ("Keep.tessary").loadFileAsString(), before);
        EXPECT_EQ (presetFileNames(), juce::StringArray ({ "Blocked.tessary", "Keep.tessary" }));
    }
    ::chmod (folder.getFullPathName().toRawUTF8(), 0755);
}

TEST_F (PresetFiles, AnOversizedFileIsListedWithoutItsContentAndWithItsRefusal)
{
    // 1024 * 1024 + 1 is 1048577 bytes, a single byte over the limit named in the refusal.
    ASSERT_TRUE (manager.getPresetsDir().getChildFile ("Huge.tessary").replaceWithText (juce::String::repeatedString ("x", 1024 * 1024 + 1)));
    const auto presets = manager.getUserPresets();
    ASSERT_EQ (presets.size(), 1u);
    EXPECT_EQ (presets[0].name, "Huge");
    // The entry stays in the list with its name, so the user can be told why it is unusable, while
    // its text is not passed on.
    EXPECT_TRUE (presets[0].content.isEmpty());
    EXPECT_EQ (presets[0].refusal, "larger than 1048576 bytes");
}

TEST_F (PresetFiles, ImportStoresEveryParsableFileThenCallsBack)
{
    const auto source = juce::File::createTempFile ("import");
    // createTempFile only picks an unused path, so the folder has to be made before files can go
    // into it.
    ASSERT_TRUE (source.createDirectory());
    const auto good = source.getChildFile ("Warm_Pad.tessary");
    const auto other = source.getChildFile ("Other Root.tessary");
    const auto broken = source.getChildFile ("Broken.tessary");
    ASSERT_TRUE (good.replaceWithText (presetText ("NRVTessary", "<PARAM id=\"wetVolumePercent\" value=\"80.0\"/>")));
    ASSERT_TRUE (other.replaceWithText (presetText ("Something", "")));
    ASSERT_TRUE (broken.replaceWithText ("this is < not xml"));

    std::vector<DesktopServices::ChooserRequest> requests;
    // The broken file stands between the two good ones, so the import has to carry on after a
    // failure to reach the last.
    juce::Array<juce::File> answer { good, broken, other };
    // Answers inside the call, so importPresets has finished its work when it returns and the
    // counts can be checked at once. The answer is captured by reference, which lets the test
    // change it for the second import.
    DesktopServices::setChooserHandlerForTesting (
        [&] (const DesktopServices::ChooserRequest& request, DesktopServices::ChooserCompletion completion)
        {
            requests.push_back (request);
            completion (answer);
        });

    int calls = 0;
    manager.importPresets ([&calls] { ++calls; });
    // One call for the whole import, not one for each file, and the broken file does not prevent
    // it.
    EXPECT_EQ (calls, 1);
    ASSERT_EQ (requests.size(), 1u);
    EXPECT_EQ (requests[0].title, "Supported filetypes: .tessary");
    EXPECT_EQ (requests[0].pattern, "*.tessary");
    // An empty File means that the request names no folder to start in.
    EXPECT_EQ (requests[0].initialLocation, juce::File());
    const auto expectedFlags = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                               | juce::FileBrowserComponent::canSelectMultipleItems;
    EXPECT_EQ (requests[0].flags, expectedFlags);

    // The root's tag is not checked on import; the file name without extension becomes the name.
    EXPECT_EQ (presetFileNames(), juce::StringArray ({ "Other_Root.tessary", "Warm_Pad.tessary" }));
    const auto imported = juce::parseXML (manager.getPresetsDir().getChildFile ("Warm_Pad.tessary"));
    ASSERT_NE (imported, nullptr);
    EXPECT_EQ (valuesOf (*imported), (ValueMap { { "wetVolumePercent", "80.0" } }));

    // Cancelling still calls back once and stores nothing.
    answer.clear();
    // The cleared list stands for a cancelled dialog, which is told apart from a choice only by
    // holding no files.
    manager.importPresets ([&calls] { ++calls; });
    EXPECT_EQ (calls, 2);
    EXPECT_EQ (presetFileNames().size(), 2);

    source.deleteRecursively();
}

TEST_F (PresetFiles, AnImportedFileKeepsItsOwnNameUpToWhatTheFileSystemTakes)
{
    // A chosen file's name already fit the file system, however far past the bound for typed names.
    const auto x = [] (int bytes) { return juce::String::repeatedString ("L", bytes); };
    const auto cjk = [] (int count) { return juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe6\xbc\xa2"), count); };
    // File names may take 255 bytes and ".tessary" uses 8, which leaves 247. In the third name
    // (255 - 8 - 2) / 3 gives 81 characters, so 2 + 243 = 245 bytes and 253 with the extension;
    // one more character would make 256 and no longer fit.
    const juce::String names[] = {
        x (PresetName::maxBytes + 10),          // 210 bytes
        x (255 - 8),                            // the longest name a ".tessary" file can have
        "ab" + cjk ((255 - 8 - 2) / 3),         // the same in three-byte characters
        "Long name with spaces " + x (200),
    };

    const auto source = juce::File::createTempFile ("import");
    ASSERT_TRUE (source.createDirectory());
    juce::Array<juce::File> chosen;
    for (const auto& name : names)
    {
        // Written in place: a temporary sibling of so long a name would not fit the file system.
        const auto file = source.getChildFile (name + ".tessary");
        {
            // The inner block closes the stream, so the text is on disk before the import reads
            // the file.
            juce::FileOutputStream out (file);
            ASSERT_TRUE (out.openedOk()) << name.getNumBytesAsUTF8();
            out.writeText (presetText ("NRVTessary", "<PARAM id=\"wetVolumePercent\" value=\"80.0\"/>"), false, false, nullptr);
        }
        chosen.add (file);
    }
    DesktopServices::setChooserHandlerForTesting ([&chosen] (const DesktopServices::ChooserRequest&, DesktopServices::ChooserCompletion done)
                                                  { done (chosen); });
    // An empty callback is passed, so the import has to manage without one to call.
    manager.importPresets ({});

    juce::StringArray listed;
    for (const auto& preset : manager.getUserPresets())
    {
        listed.add (preset.name);
        EXPECT_TRUE (preset.content.contains ("wetVolumePercent")) << preset.name;
    }
    for (const auto& name : names)
    {
        SCOPED_TRACE ((int) name.getNumBytesAsUTF8());
        EXPECT_TRUE (listed.contains (name)) << "imported and listed under its own name";
    }
    // Together with the lookups above, an equal count rules out entries under a shortened or
    // altered name.
    EXPECT_EQ (listed.size(), (int) std::size (names));

    // Imported once more over themselves: replaced in place, no temporary file left beside them.
    manager.importPresets ({});
    // Counts everything in the folder, not just what is listed as a preset, so a leftover with
    // another ending would show.
    EXPECT_EQ (presetFileNames().size(), (int) std::size (names));
    source.deleteRecursively();
}

TEST_F (PresetFiles, AnImportDialogOutlivingItsManagerDoesNothing)
{
    // Keeps the completion instead of calling it, as a dialog that is still open would, so the
    // test can answer after the manager is gone.
    DesktopServices::ChooserCompletion pending;
    DesktopServices::setChooserHandlerForTesting (
        [&pending] (const DesktopServices::ChooserRequest&, DesktopServices::ChooserCompletion completion)
        { pending = std::move (completion); });

    const auto file = juce::File::createTempFile ("late.tessary");
    ASSERT_TRUE (file.replaceWithText (presetText ("NRVTessary", "")));

    int calls = 0;
    {
        // Destroyed at the end of this block with its request unanswered. The completion must
        // notice this by itself, since it can no longer reach the manager.
        FileManager shortLived;
        shortLived.importPresets ([&calls] { ++calls; });
    }
    // Calling an empty std::function would throw, so the test stops here if the request never
    // reached the handler.
    ASSERT_TRUE (pending != nullptr);
    // The file holds valid XML, so a completion that still did its work would store it and call
    // back; neither may happen.
    pending ({ file });

    EXPECT_EQ (calls, 0);
    EXPECT_TRUE (presetFileNames().isEmpty());
    file.deleteFile();
}

TEST (ParameterXml, CarriesNoLinkIdEvenAfterARestore)
{
    CairnV1AudioProcessor source;
    // Gives the saved state a link id to carry, so that the restore below brings one into the
    // second processor.
    source.instanceId = 4242;
    juce::MemoryBlock state;
    source.getStateInformation (state);

    CairnV1AudioProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    // The id must really be in the live state, or its absence from the XML would prove nothing.
    ASSERT_TRUE (processor.parameterState.state.hasProperty ("tandemId"));

    const auto xml = processor.getParameterXml();
    EXPECT_EQ (xml->getTagName(), "NRVTessary");
    EXPECT_FALSE (xml->hasAttribute ("tandemId"));
    // Leaving out the id must not cost a parameter: the 26 children are still there.
    EXPECT_EQ (xml->getNumChildElements(), 26);
}

TEST (LoadPreset, AppliesOnlyItsOwnRootTag)
{
    struct Case
    {
        const char* name;
        juce::String xml;
        bool applied;
    };
    // Both values differ from a new processor's, which has 50 and no reverse, so an applied preset
    // can be told from a refused one.
    const auto params = "<PARAM id=\"wetVolumePercent\" value=\"80.0\"/><PARAM id=\"reversePlayback\" value=\"1.0\"/>";
    const Case cases[] = {
        { "own tag", presetText ("NRVTessary", params), true },
        { "own tag in lower case", presetText ("nrvtessary", params), true },
        { "other tag", presetText ("Other", params), false },
        { "not XML", "<<<", false },
        { "empty", "", false },
        { "nested too deep", juce::String::repeatedString ("<a>", 100) + juce::String::repeatedString ("</a>", 100), false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CairnV1AudioProcessor processor;
        // The normalised 0.2 is the -48 dB expected below. The parameter is not in the preset
        // text, so it shows whether a load resets what it does not name.
        processor.parameterState.getParameter (ParameterIds::thresholdVolumeDb)->setValueNotifyingHost (0.2f);
        // Puts a step into the undo history, so an empty history after an applied preset means
        // that the load cleared it.
        processor.parameterState.state.setProperty ("probe", 1, &processor.undoManager);
        // Set to the opposite of the parameter, so the check after the load passes only if loading
        // writes it, even when the preset is refused.
        processor.cachedReverse = ! processor.reversePlaybackParam->get();

        processor.loadPreset (c.name, c.xml, false);

        EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::wetVolumePercent), c.applied ? 80.0f : 50.0f);
        EXPECT_EQ (processor.reversePlaybackParam->get(), c.applied);
        // The direction is taken over and the name remembered in every case.
        EXPECT_EQ (processor.cachedReverse.load(), c.applied);
        // The name is that of the last preset asked for, not of the last one applied: a refused
        // text still leaves its name here.
        EXPECT_EQ (processor.presets.getCurrentPresetName(), std::optional<juce::String> (c.name));
        // A missing PARAM keeps its value; an applied preset leaves nothing to undo.
        EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::thresholdVolumeDb), -48.0f);
        // A refused preset keeps the earlier step undoable, so a failed load does not cost the
        // user the history.
        EXPECT_EQ (processor.undoManager.canUndo(), ! c.applied);
    }
}

TEST (LoadPreset, ValuesThatAreNoFiniteNumberTakeTheDefault)
{
    // The last two are written as ordinary numbers but are too large for a double, so they turn
    // infinite when the text is read.
    for (const auto* text : { "nan", "inf", "-inf", "1e999", "-1e999" })
    {
        SCOPED_TRACE (text);
        CairnV1AudioProcessor processor;
        // Moved away from the default first; otherwise a load that ignored the bad value would
        // give the same 50 as one that put the default in.
        processor.parameterState.getParameter (ParameterIds::wetVolumePercent)->setValueNotifyingHost (0.9f);
        processor.loadPreset ("odd", presetText ("NRVTessary", "<PARAM id=\"wetVolumePercent\" value=\"" + juce::String (text) + "\"/>"), false);
        EXPECT_FLOAT_EQ (parameterValue (processor, ParameterIds::wetVolumePercent), 50.0f);
    }
}
