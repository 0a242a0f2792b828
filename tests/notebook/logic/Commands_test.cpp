// The main window's commands: known by id, each present in the menus, and
// enabled only where their behaviour exists.
#include "notebook/logic/Commands.h"

#include <gtest/gtest.h>

#include <map>

#include "TestSupport.h"

using namespace notebook;

namespace {

// Keeps only the last enabled state reported for each command; the visibility and text calls are
// ignored because no test here looks at them.
class TRecordingCommands : public ICommandView {
public:
    // Reading a command that was never reported inserts false, so a false result means either
    // switched off or never switched on.
    std::map<TCommand, bool> Enabled;
    void SetCommandEnabled(TCommand c, bool on) override { Enabled[c] = on; }
    void SetListMenuItemVisible(TCommand, bool) override {}
    void SetCommandText(TCommand, const QString&) override {}
};

}  // namespace

TEST(Commands, AMissingMenuItemIsAnErrorThatNamesIt) {
    EXPECT_NO_THROW(CheckCommandsPresent([](TCommand) { return true; }));
    try {
        // Two commands are missing at once, so the error has to gather them all rather than stop
        // at the first.
        CheckCommandsPresent([](TCommand c) { return c != TCommand::Save && c != TCommand::EmptyTrash; });
        FAIL() << "no error for two missing commands";
    } catch (const ECommandMissing& e) {
        const QString message = QString::fromUtf8(e.what());
        // The quotes are part of the match, so a longer caption that merely contains the word Save
        // does not satisfy it.
        EXPECT_TRUE(message.contains(u"\"Save\""_qs)) << e.what();
        EXPECT_TRUE(message.contains(u"\"Empty Trash...\""_qs)) << e.what();
        EXPECT_FALSE(message.contains(u"\"Close All\""_qs)) << e.what();
    }
}

TEST(Commands, ARuleEnablesOnlyCommandsWhoseBehaviourExists) {
    TRecordingCommands view;
    TCommandSwitch commands(view);
    commands.Enable(TCommand::Save, true);          // exists
    commands.Enable(TCommand::ClearPasswords, true);
    commands.Enable(TCommand::CloseAll, false);
    EXPECT_TRUE(view.Enabled[TCommand::Save]);
    // Whatever still waits for its behaviour stays off under a rule that holds.
    for (const TCommandSpec& spec : CommandTable()) {
        if (spec.Available) continue;
        // The rule asks for on, yet the view must still read off: the Available flag in the
        // command table outranks the rule.
        commands.Enable(spec.Id, true);
        EXPECT_FALSE(view.Enabled[spec.Id]) << spec.Caption;
    }
    EXPECT_TRUE(view.Enabled[TCommand::ClearPasswords]);
    EXPECT_FALSE(view.Enabled[TCommand::CloseAll]);
    // The list's own items behave as the commands they stand for.
    EXPECT_EQ(CommandSpec(TCommand::ListDeleteNotes).Available, CommandSpec(TCommand::DeleteNotes).Available);
    EXPECT_EQ(CommandCaption(TCommand::ListExportNotes), CommandCaption(TCommand::ExportNotes));
}

TEST(Commands, CaptionsAreLookedUpByIdAndShownWithoutAccessKeys) {
    struct Case { TCommand command; const char* caption; const char* plain; };
    const Case cases[] = {
        {TCommand::Exit, "E&xit", "Exit"},
        {TCommand::SearchReplace, "Search && Replace..", "Search & Replace.."},
        {TCommand::About, "&About...", "About..."},
        {TCommand::Heading3, "Heading 3", "Heading 3"},
        {TCommand::NewProtectedFolder, "New Password protected Folder...", "New Password protected Folder..."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CommandCaption(c.command), QString::fromUtf8(c.caption));
        // A single ampersand marks the access key and is dropped, a doubled one stands for a
        // literal ampersand: "E&xit" gives "Exit", "Search && Replace.." gives "Search &
        // Replace..".
        EXPECT_EQ(PlainCaption(CommandCaption(c.command)), QString::fromUtf8(c.plain));
    }
    // An ampersand at the very end has no character after it to mark; it is dropped and the space
    // before it stays.
    EXPECT_EQ(PlainCaption(u"trailing &"_qs), u"trailing "_qs);
}
