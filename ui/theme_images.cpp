#include "ui/theme_images.h"

#include <wx/artprov.h>
#include <wx/dcmemory.h>

#include <array>

namespace {

// The task list's states: connecting, no peers, downloading, seeding,
// paused, stopped complete, stopped, checking, queued, error, chatting.
constexpr std::array<const char*, 11> kStateIcons = {
    "network-transmit",     "network-idle",  "go-down",       "go-up",
    "media-playback-pause", "emblem-default", "media-playback-stop", "view-refresh",
    "appointment-soon",     "dialog-error",  "user-available",
};

// The trees' items: all, leech, seed, reseed, a folder, a web link, summary,
// trackers, files, peers, log, statistics, chat, a folder, chat rooms.
constexpr std::array<const char*, 15> kTreeIcons = {
    "folder-documents", "go-down",        "go-up",          "view-refresh",
    "folder",           "applications-internet", "dialog-information", "network-workgroup",
    "text-x-generic",   "system-users",   "utilities-terminal", "x-office-spreadsheet",
    "user-available",   "folder",         "emblem-shared",
};

}  // namespace

wxBitmap ThemeBitmap(const char* name, const wxSize& size, int number) {
    wxBitmap bitmap = wxArtProvider::GetBitmap(wxString::FromUTF8(name), wxART_LIST, size);
    if (bitmap.IsOk() && bitmap.GetSize() == size) return bitmap;
    if (bitmap.IsOk()) {
        wxImage image = bitmap.ConvertToImage();
        image.Rescale(size.x, size.y, wxIMAGE_QUALITY_HIGH);
        return wxBitmap(image);
    }
    return NumberMark(size, number, 1, 3, 7);
}

wxBitmap NumberMark(const wxSize& size, int number, int inset, int corner, int points) {
    wxBitmap mark(size);
    wxMemoryDC dc(mark);
    dc.SetBackground(*wxWHITE_BRUSH);
    dc.Clear();
    dc.SetBrush(wxBrush(wxColour(60, 110, 180)));
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.DrawRoundedRectangle(inset, inset, size.x - 2 * inset, size.y - 2 * inset, corner);
    dc.SetTextForeground(*wxWHITE);
    if (points > 0) dc.SetFont(wxFont(wxFontInfo(points)));
    const wxString text = wxString::Format("%d", number);
    const wxSize extent = dc.GetTextExtent(text);
    dc.DrawText(text, (size.x - extent.x) / 2, (size.y - extent.y) / 2);
    dc.SelectObject(wxNullBitmap);
    return mark;
}

wxBitmap TaskStateBitmap(int icon) {
    // Out of range: the error image, as an unknown state shows.
    const size_t i = icon >= 0 && size_t(icon) < kStateIcons.size() ? size_t(icon) : 9;
    static std::array<wxBitmap, kStateIcons.size()> cache;
    if (!cache[i].IsOk())
        cache[i] = ThemeBitmap(kStateIcons[i], wxSize(kSmallImageSize, kSmallImageSize), int(i));
    return cache[i];
}

wxImageList* NewTreeImageList() {
    auto* list = new wxImageList(kSmallImageSize, kSmallImageSize, true, int(kTreeIcons.size()));
    for (size_t i = 0; i < kTreeIcons.size(); ++i)
        list->Add(ThemeBitmap(kTreeIcons[i], wxSize(kSmallImageSize, kSmallImageSize), int(i)));
    return list;
}
