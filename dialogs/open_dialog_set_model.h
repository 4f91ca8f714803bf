#pragma once
// The set of modal dialogs that are open right now. A launcher registers its
// dialog for exactly the time its modal loop runs, so the main window can
// end them all at exit and hide and show them with itself on the hot key.
// The window side gives each dialog a handle; this side holds the rules.
// No GUI header.
#include <cstddef>
#include <functional>
#include <set>

#include "shell/open_dialogs.h"

// One open dialog, as the set drives it.
class IDialogHandle {
public:
    virtual ~IDialogHandle() = default;
    // Queues the end of the modal loop with the Cancel result; the launcher
    // then finds the result and applies nothing.
    virtual void CloseAsCancel() = 0;
    // Hiding and showing leave the modal loop running: a hidden dialog is
    // still open and its result still counts.
    virtual void Hide() = 0;
    virtual void Show() = 0;
};

class COpenDialogSet : public IOpenDialogs {
public:
    void Insert(IDialogHandle* dialog) { m_dialogs.insert(dialog); }
    void Erase(IDialogHandle* dialog) { m_dialogs.erase(dialog); }
    bool Contains(IDialogHandle* dialog) const { return m_dialogs.count(dialog) != 0; }
    size_t Count() const { return m_dialogs.size(); }

    bool IsEmpty() const override { return m_dialogs.empty(); }
    // Each dialog is asked to close; the set itself changes only as their
    // launchers return.
    void CloseAll() override;
    void HideAll() override;
    void ShowAll() override;

private:
    // Visits a copy: a handle may end its dialog (and so erase it) at once.
    void ForEach(void (IDialogHandle::*op)());

    std::set<IDialogHandle*> m_dialogs;
};

// The one set of the program.
COpenDialogSet& OpenDialogSet();

// Keeps a dialog in the set for the lifetime of the scope, whatever the
// modal loop returns or throws.
class COpenDialogScope {
public:
    COpenDialogScope(COpenDialogSet& set, IDialogHandle& dialog) : m_set(set), m_dialog(dialog) {
        m_set.Insert(&m_dialog);
    }
    ~COpenDialogScope() { m_set.Erase(&m_dialog); }
    COpenDialogScope(const COpenDialogScope&) = delete;
    COpenDialogScope& operator=(const COpenDialogScope&) = delete;

private:
    COpenDialogSet& m_set;
    IDialogHandle& m_dialog;
};

// What a launcher does: runs the modal loop registered, then applies the
// result only when it is OK and the engine is still there (the engine may
// have shut down while the loop ran). True when applied.
bool RunRegisteredDialog(COpenDialogSet& set, IDialogHandle& dialog,
                         const std::function<bool()>& runModalIsOk,
                         const std::function<bool()>& engineAlive,
                         const std::function<void()>& apply);
