/*
 * Checks how a module's settings travel as XML text: what a new module writes, what loading
 * accepts, drops or repairs, and when changes are reported. Loading sets the fields and replaces
 * the children of stateElement, while a refresh updates those children in place and appends absent
 * ones, so the order of loaded text survives. Reports arrive through a callback that the fixture
 * collects. The last two tests need the message loop to run, because delayed reports are sent from
 * a timer.
 */
#include <gtest/gtest.h>

#include "TestStepMidiModule.h"
#include "sequencer/StateText.h"

namespace
{
class ModuleStateTest : public ::testing::Test
{
protected:
    // Inserts the strings without escaping, so a value must not contain quotes or markup
    // characters.
    static juce::String param (const juce::String& id, const juce::String& value, const juce::String& tag = "MODULE_PARAM")
    {
        return "<" + tag + " id=\"" + id + "\" value=\"" + value + "\"/>";
    }

    static juce::String moduleText (const juce::String& children)
    {
        return "<MODULE>" + children + "</MODULE>";
    }

    // Reads the children as they stand, without a refresh, so a test can see what loading alone
    // has kept.
    std::vector<juce::String> stateIds()
    {
        std::vector<juce::String> ids;
        for (auto* child : module.stateElement.getChildIterator())
            ids.push_back (child->getStringAttribute ("id"));
        return ids;
    }

    PlaybackInfo info;
    // Declared before the module because the module's callback appends to it; it is also destroyed
    // after the module.
    std::vector<std::pair<juce::String, juce::String>> reports;
    TestStepMidiModule module { info, [this] (juce::String text, juce::String name) { reports.emplace_back (text, name); } };
};
} // namespace

TEST_F (ModuleStateTest, NewModuleStateListsTheDefaults)
{
    const auto parsed = juce::parseXML (module.getState());
    // A null result means the text did not parse, and the checks below dereference it.
    ASSERT_NE (parsed, nullptr);
    ASSERT_EQ (parsed->getNumChildElements(), 16);

    // Values are matched by position, so this also fixes the order in which a new module writes
    // its first fourteen settings.
    const char* expected[] { "1", "1", "0", "1", "1", "1", "9", "0.8", "1", "1", "1", "1", "0", "1" };
    for (int i = 0; i < 14; ++i)
    {
        EXPECT_EQ (parsed->getChildElement (i)->getTagName(), "MODULE_PARAM");
        EXPECT_EQ (parsed->getChildElement (i)->getStringAttribute ("value"), expected[i]) << i;
    }

    // The text form is the byte count, a dot and six bits per character: 47 bytes are 376 bits,
    // which need 63 characters.
    const auto progressionText = parsed->getChildElement (14)->getStringAttribute ("value");
    EXPECT_TRUE (progressionText.startsWith ("47."));
    EXPECT_EQ (progressionText.fromFirstOccurrenceOf (".", false, false).length(), 63);

    // The framework's text form: declaration header and CR LF line ends.
    EXPECT_TRUE (module.getState().startsWith ("<?xml"));
    EXPECT_TRUE (module.getState().contains ("\r\n"));
}

TEST_F (ModuleStateTest, LoadAppliesAcceptedValuesAndKeepsTheirChildren)
{
    module.loadState (moduleText (param ("saveStateModuleType", "2")
                                  + param ("unknownKey", "5")
                                  + param ("saveStateGenerateModeVelocity", "0.5", "module_param")
                                  + param ("SAVESTATEGENERATEMODERESETONMIDI", "1")
                                  + "<OTHER id=\"saveStateGenerateModeGateLengthType\" value=\"3\"/>"
                                  + param ("saveStateGenerateModeGateLengthSyncedLength", "30")
                                  + param ("saveStateGenerateModeKeepOriginalNotes", "true")
                                  + param ("saveStateAddingModeGated", "2")));

    // The tag matches in any letter case, so the velocity in lower-case tags is applied. The id
    // must match exactly, so the upper-case reset id is ignored, as is the known id under another
    // tag.
    EXPECT_EQ (module.moduleType.load(), MidiModule::MODIFY);
    EXPECT_EQ (module.velocity, 0.5);
    EXPECT_FALSE (module.resetOnMidi);
    EXPECT_EQ (module.gateLengthType, 1);
    EXPECT_EQ (module.gateSyncedLength, 9); // out of range: not applied ...
    // Flags are read as numbers: the word true counts as 0 and clears this one, while 2 sets the
    // flag below.
    EXPECT_FALSE (module.keepOriginalNotes);
    EXPECT_TRUE (module.addingGated);

    // ... but kept, in the loaded order; unknown ids and other tags are not.
    EXPECT_EQ (stateIds(), (std::vector<juce::String> { "saveStateModuleType", "saveStateGenerateModeVelocity",
                                                        "saveStateGenerateModeGateLengthSyncedLength",
                                                        "saveStateGenerateModeKeepOriginalNotes", "saveStateAddingModeGated" }));
    // Loading must not report, or a state received from elsewhere would be sent straight back.
    EXPECT_TRUE (reports.empty());

    // The next refresh updates those in place and appends the missing ones.
    module.updateXmlState();
    // Five children were kept, so eleven are appended and the first of them takes index 5.
    EXPECT_EQ (module.stateElement.getNumChildElements(), 16);
    EXPECT_EQ (stateIds()[0], "saveStateModuleType");
    EXPECT_EQ (stateIds()[3], "saveStateGenerateModeKeepOriginalNotes");
    EXPECT_EQ (stateIds()[5], "saveStateGenerateModeResetOnMidi");
}

TEST_F (ModuleStateTest, OutOfRangeEnumerationsAreDropped)
{
    // Unlike the synced length that is out of range, a refused enumeration leaves no child behind.
    // 4294967297 is 2 to the power 32 plus 1, which would turn into 1 if it were cut to 32 bits.
    const struct { const char* id; const char* value; } cases[] {
        { "saveStateModuleType", "4" }, { "saveStateModuleType", "0" }, { "saveStateModuleType", "4294967297" },
        { "saveStateGenerateModeGateLengthType", "6" }, { "saveStateModifyModeTransposeType", "-1" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.id) + "=" + c.value);
        module.loadState (moduleText (param (c.id, c.value)));
        EXPECT_EQ (module.moduleType.load(), MidiModule::GENERATE);
        EXPECT_EQ (module.gateLengthType, 1);
        EXPECT_EQ (module.modifyMode, MidiModule::SCALE_DEGREES);
        // Needed besides the field checks, because accepting a value equal to the current one
        // would change no field but would keep its child.
        EXPECT_EQ (module.stateElement.getNumChildElements(), 0);
    }
}

TEST_F (ModuleStateTest, NonFiniteNumbersTakeTheDefaults)
{
    // Starts away from the defaults, so 0.8 and 1.0 below prove that a default was written and the
    // old value was not just left alone.
    module.velocity = 0.3;
    module.gateRelativeLength = 0.3;
    module.loadState (moduleText (param ("saveStateGenerateModeVelocity", "nan")
                                  + param ("saveStateGenerateModeGateLengthRelativeLength", "1e999")
                                  + param ("saveStateGenerateModeGateLengthSecondsLength", "-1e999")
                                  + param ("saveStateAddingModeProbability", "inf")));
    EXPECT_EQ (module.velocity, 0.8);
    EXPECT_EQ (module.gateRelativeLength, 1.0);
    EXPECT_EQ (module.gateSecondsLength, 1.0);
    EXPECT_EQ (module.addingProbability, 1.0);
}

TEST_F (ModuleStateTest, RejectedTextChangesNothing)
{
    module.velocity = 0.3;
    const auto before = module.getState();

    // Twenty elements are opened and never closed, which makes the text deeply nested as well as
    // malformed.
    juce::String deep;
    for (int i = 0; i < 20; ++i)
        deep << "<a>";

    // Some texts carry a velocity of 0.1, which would show if loading applied settings before
    // rejecting the whole. The last one is well formed and is refused for its size, 300000 extra
    // elements.
    const juce::String texts[] {
        "",
        "not xml at all",
        "<MODULE><MODULE_PARAM",
        deep + param ("saveStateGenerateModeVelocity", "0.1"),
        moduleText (param ("saveStateGenerateModeVelocity", "0.1") + juce::String::repeatedString ("<x/>", 300000)),
    };
    for (const auto& text : texts)
    {
        // Shortened because one of the texts is over a million characters long.
        SCOPED_TRACE (text.substring (0, 40));
        module.loadState (text);
        EXPECT_EQ (module.velocity, 0.3);
        EXPECT_EQ (module.getState(), before);
    }

    // An empty module element is not malformed: it clears the children and changes no field.
    module.loadState ("<MODULE/>");
    EXPECT_EQ (module.stateElement.getNumChildElements(), 0);
    EXPECT_EQ (module.velocity, 0.3);
}

TEST_F (ModuleStateTest, RefusedProgressionStyleFallsBack)
{
    const auto progressionText = [] (ModulatorProgression::Style style)
    {
        ModulatorProgression p;
        p.style = style;
        // Differs from the default of 9, so the result tells whether the record was kept or
        // replaced as a whole.
        p.division = 3;
        juce::MemoryBlock block;
        {
            // The stream has to end before the block is encoded, otherwise spare space in the
            // block could be encoded too.
            juce::MemoryOutputStream out (block, false);
            p.toStream (out);
        }
        return StateText::encodeBlock (block);
    };

    // The permitted array is indexed by style: NONE, PER_PASS, REGULAR, MIDI. A refused style
    // resets the progression to its defaults, division 9 included, and then takes a permitted
    // style; MIDI comes before PER_PASS when both are allowed. Text that cannot be decoded is no
    // refusal: it reads as zeros, so the division is 0.
    const struct { const char* name; std::array<bool, 4> permitted; juce::String value; ModulatorProgression::Style style; int division; } cases[] {
        { "permitted", { true, true, true, true }, progressionText (ModulatorProgression::MIDI), ModulatorProgression::MIDI, 3 },
        { "NONE only", { true, false, false, false }, progressionText (ModulatorProgression::REGULAR), ModulatorProgression::NONE, 9 },
        { "MIDI or PER_PASS", { false, true, false, true }, progressionText (ModulatorProgression::NONE), ModulatorProgression::MIDI, 9 },
        { "REGULAR", { false, false, true, false }, progressionText (ModulatorProgression::PER_PASS), ModulatorProgression::REGULAR, 9 },
        { "undecodable reads as zeros", { true, true, true, true }, "garbage", ModulatorProgression::NONE, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TestStepMidiModule m (info, nullptr, ModulatorProgression::REGULAR, c.permitted);
        m.loadState (moduleText (param ("saveStateProgression", c.value)));
        EXPECT_EQ (m.progression.style, c.style);
        EXPECT_EQ (m.progression.division, c.division);
    }
}

TEST_F (ModuleStateTest, ReportThenLoadRestoresEverything)
{
    // The last argument keeps this change silent, so the single report expected below comes from
    // declareStateChanged.
    module.setModuleType (MidiModule::MODIFY, false, true);
    module.keepOriginalNotes = false;
    module.resetOnMidi = true;
    module.gateLengthType = 5;
    module.gateRelativeLength = 0.125;
    module.gateSecondsLength = 12.5;
    module.gateSyncedLength = 22;
    module.velocity = 0.5;
    module.modifyMode = MidiModule::SEMITONES;
    module.addingKeepOriginalNote = false;
    module.addingTransposed = false;
    module.addingPolyphonic = false;
    module.addingGated = true;
    module.addingProbability = 0.25;
    module.progression.style = ModulatorProgression::MIDI;
    module.progression.channels = { 1, 2, 3, 4, 5, 6, 16 };
    module.length = 7;
    module.steps[6] = -3.5;
    module.holdFirst = true;
    module.declareStateChanged ("test change");
    ASSERT_EQ (reports.size(), 1u);
    EXPECT_EQ (reports[0].second, "test change");

    // A separate context makes sure the second module gets its settings from the text alone.
    PlaybackInfo otherInfo;
    TestStepMidiModule loaded (otherInfo, nullptr);
    loaded.loadState (reports[0].first);

    EXPECT_EQ (loaded.moduleType.load(), MidiModule::MODIFY);
    EXPECT_EQ (loaded.keepOriginalNotes, false);
    EXPECT_EQ (loaded.resetOnMidi, true);
    EXPECT_EQ (loaded.gateLengthType, 5);
    // Exact comparison is fine here: 0.125, 12.5, 0.5 and 0.25 have exact binary values and short
    // decimal forms.
    EXPECT_EQ (loaded.gateRelativeLength, 0.125);
    EXPECT_EQ (loaded.gateSecondsLength, 12.5);
    EXPECT_EQ (loaded.gateSyncedLength, 22);
    EXPECT_EQ (loaded.velocity, 0.5);
    EXPECT_EQ (loaded.modifyMode, MidiModule::SEMITONES);
    EXPECT_EQ (loaded.addingKeepOriginalNote, false);
    EXPECT_EQ (loaded.addingTransposed, false);
    EXPECT_EQ (loaded.addingPolyphonic, false);
    EXPECT_EQ (loaded.addingGated, true);
    EXPECT_EQ (loaded.addingProbability, 0.25);
    EXPECT_EQ (loaded.progression, module.progression);
    EXPECT_EQ (loaded.serializeData(), module.serializeData());
    EXPECT_EQ (loaded.getState(), module.getState());
}

TEST_F (ModuleStateTest, DelayedReportComesOnceAfterTheLastRequest)
{
    auto* messages = juce::MessageManager::getInstance();

    // On a loaded machine a wait can stretch past a countdown. The case needs the second request to
    // come inside the first countdown; when the machine did not allow that, it is tried again.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        SCOPED_TRACE ("attempt " + std::to_string (attempt));
        reports.clear();
        const auto firstAt = juce::Time::getMillisecondCounterHiRes();
        module.reportStateLater ("first");
        // Timer callbacks arrive only while this loop runs, so each wait has to go through it and
        // not through a sleep.
        messages->runDispatchLoopUntil (100);
        module.reportStateLater ("sequencer progression"); // restarts the countdown
        const auto restartedAt = juce::Time::getMillisecondCounterHiRes();

        // The wait should take about 100 ms. From 140 ms on, or with a report already in, the
        // attempt proves nothing about restarting and is dropped.
        if (! reports.empty() || restartedAt - firstAt >= 140.0)
        {
            // Lets the pending countdown finish, for up to two seconds, so its report cannot land
            // in the next attempt.
            for (int i = 0; i < 40 && module.isTimerRunning(); ++i)
                messages->runDispatchLoopUntil (50);
            continue;
        }

        EXPECT_TRUE (module.isTimerRunning());
        EXPECT_EQ (module.getTimerInterval(), 250);
        messages->runDispatchLoopUntil (100);

        // Nothing comes while the restarted countdown runs.
        if (juce::Time::getMillisecondCounterHiRes() - restartedAt < 140.0)
            EXPECT_TRUE (reports.empty());

        // Waits up to a second for the report, then another 400 ms. That is longer than the 250 ms
        // delay, so a second report would arrive in time to be counted.
        for (int i = 0; i < 20 && reports.empty(); ++i)
            messages->runDispatchLoopUntil (50);
        messages->runDispatchLoopUntil (400);

        ASSERT_EQ (reports.size(), 1u);
        EXPECT_EQ (reports[0].second, "sequencer progression");
        EXPECT_FALSE (module.isTimerRunning());
        return;
    }
    // Reached only when all five attempts were dropped; a completed attempt returns above.
    FAIL() << "the machine never let the second request come inside the first countdown";
}

TEST_F (ModuleStateTest, ReportWaitsTheWholeDelayAfterABusyMessageThread)
{
    // The framework's timer thread charges a timer it is told about with the time since it last
    // woke. It waits while the message thread is too busy to take a due callback, so a report
    // asked for then would come early unless the module checks the time itself.
    double reportedAt = 0.0;
    // Replaces the fixture's callback to note the arrival time before anything else is done.
    module.stateChanged = [&] (juce::String text, juce::String name)
    {
        reportedAt = juce::Time::getMillisecondCounterHiRes();
        reports.emplace_back (text, name);
    };

    struct DueAtOnce : juce::Timer
    {
        void timerCallback() override {}
    } busyTimer;
    // A 1 ms timer is due almost at once, and the sleep below keeps this thread from taking its
    // callback, which leaves the timer thread waiting for about 200 ms.
    busyTimer.startTimer (1);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (20); // the timer thread runs
    juce::Thread::sleep (200);

    const auto requestedAt = juce::Time::getMillisecondCounterHiRes();
    module.reportStateLater ("sequencer progression");
    busyTimer.stopTimer();

    // The loop gives up after about three seconds, so a report that never comes fails the size
    // check instead of hanging the test.
    for (int i = 0; i < 60 && reports.empty(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

    ASSERT_EQ (reports.size(), 1u);
    // Only the lower limit is checked, since a loaded machine may deliver the report late but the
    // module must not send it early.
    EXPECT_GE (reportedAt - requestedAt, (double) MidiModule::stateReportDelayMs);
    EXPECT_FALSE (module.isTimerRunning());
}
