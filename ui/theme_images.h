#pragma once
// The small images of the lists and trees. The program ships no pictures:
// each image is the icon theme's by name, or a drawn mark with its number
// where the theme has none.
#include <wx/bitmap.h>
#include <wx/imaglist.h>

inline constexpr int kSmallImageSize = 16;

// A drawn mark with the number, for an image the icon theme lacks; inset and
// corner in pixels, the font's size in points (0: the default font).
wxBitmap NumberMark(const wxSize& size, int number, int inset, int corner, int points);
// A theme icon of the size; the numbered mark when the theme lacks it.
wxBitmap ThemeBitmap(const char* name, const wxSize& size, int number);
// The task list's state images 0-10.
wxBitmap TaskStateBitmap(int icon);
// The navigator trees' images 0-14; the caller owns the list.
wxImageList* NewTreeImageList();
