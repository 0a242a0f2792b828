#pragma once
// Holds one page fetched from a page manager and gives it back (PutPage) when
// the holder goes, on every path. A holder may be empty.

#include <utility>

#include "dbengine/pages/CVXPage.h"

namespace dbengine {

class TCVXPageHold {
public:
    TCVXPageHold(TCVXPageManager& PageManager, TCVXPage* Page) : FPageManager(&PageManager), FPage(Page) {}
    ~TCVXPageHold() { Release(); }
    TCVXPageHold(TCVXPageHold&& Other) noexcept
        : FPageManager(Other.FPageManager), FPage(std::exchange(Other.FPage, nullptr)) {}
    TCVXPageHold(const TCVXPageHold&) = delete;
    TCVXPageHold& operator=(const TCVXPageHold&) = delete;
    TCVXPageHold& operator=(TCVXPageHold&& Other) noexcept {
        if (this != &Other) {
            Release();
            FPageManager = Other.FPageManager;
            FPage = std::exchange(Other.FPage, nullptr);
        }
        return *this;
    }

    TCVXPage* Get() const { return FPage; }
    TCVXPage* operator->() const { return FPage; }
    void Release() noexcept {
        if (!FPage) return;
        try {
            FPageManager->PutPage(std::exchange(FPage, nullptr));
        } catch (...) {
            // Giving a page back only lowers its use count; nothing to report here.
        }
    }

private:
    TCVXPageManager* FPageManager;
    TCVXPage* FPage;
};

}  // namespace dbengine
