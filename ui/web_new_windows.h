#pragma once
// Script-opened windows of a wxWebView. wx answers WebKit's "create" request
// (window.open) with the requesting view itself, which current WebKitGTK
// takes for a new view and aborts the whole process on; this puts a handler
// in its place that makes no view, so window.open gives the page null.
#include <wx/webview.h>

#include <functional>
#include <string>

// `onRequest`, when given, gets the address the page wanted to open (empty
// when WebKit names none).
void RefuseScriptWindows(wxWebView* web, std::function<void(const std::string&)> onRequest = {});
