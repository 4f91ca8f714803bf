#pragma once
// The modal dialogs that are open right now, as the main window sees them:
// at exit it waits for the set to empty (asking them to close), and the hot
// key hides and shows them together with the window.
class IOpenDialogs {
public:
    virtual ~IOpenDialogs() = default;
    virtual bool IsEmpty() const = 0;
    // Asks every open dialog to close; their launchers then apply nothing.
    virtual void CloseAll() = 0;
    virtual void HideAll() = 0;
    virtual void ShowAll() = 0;
};

// While the program has no dialogs of its own no dialog is ever open.
class CEmptyOpenDialogs : public IOpenDialogs {
public:
    bool IsEmpty() const override { return true; }
    void CloseAll() override {}
    void HideAll() override {}
    void ShowAll() override {}
};
