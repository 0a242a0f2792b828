#pragma once
// A scripted stand-in for the engine's dialogs: password answers are taken in
// order (an empty optional is Cancel), every question and notice is recorded.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/components/CVXEngineDialogs.h"

namespace componenttest {

class TScriptedDialogs : public dbengine::ICVXEngineDialogs {
public:
    TScriptedDialogs() { dbengine::SetEngineDialogs(this); }
    ~TScriptedDialogs() override { dbengine::SetEngineDialogs(nullptr); }

    std::deque<std::optional<rtl::String>> Passwords;
    bool ConfirmAnswer = false;
    int PasswordPrompts = 0;
    std::vector<rtl::String> Confirms, Infos, Warnings;

    bool AskPassword(rtl::String& Password) override {
        ++PasswordPrompts;
        if (Passwords.empty() || !Passwords.front()) {
            if (!Passwords.empty()) Passwords.pop_front();
            return false;
        }
        Password = *Passwords.front();
        Passwords.pop_front();
        return true;
    }
    bool Confirm(const rtl::String& Text) override {
        Confirms.push_back(Text);
        return ConfirmAnswer;
    }
    void Inform(const rtl::String& Text) override { Infos.push_back(Text); }
    void Warn(const rtl::String& Text) override { Warnings.push_back(Text); }
    std::unique_ptr<dbengine::ICVXWaitForm> CreateWaitForm() override { return nullptr; }
};

}  // namespace componenttest
