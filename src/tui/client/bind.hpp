// Binding a page model to its screen. Most screens of the terminal client
// are pages: a model that keeps its own state, changes where it stands on an
// event, and describes itself as a chrome::Page that the client lays out. BindPage turns such a
// model into the Screen of its route, so the client drives all pages the same way.
//
//   Screen s = BindPage(workspace.quota);   // Page set, Draw unset
//
// The screen's functions refer to the model in place and act on it as it
// stands when they are called: binding copies nothing, so a model that its
// owner resets (a fresh value assigned when the page is opened again) is
// driven as reset. The model must outlive the screen.
#pragma once

#include <concepts>
#include <string>

#include "tui/client/client.hpp"

namespace veltra::terminalclient {

// What a page model offers: its key hints at a width through a footer
// renderer, its page with the footer drawn through the renderer, the size
// of the content area, and Update, which changes the model in place for an
// event and returns a command. An event costs what it changes, not a copy
// of the page; a command the model returns captures what it needs by value,
// never the model itself, since it runs off the loop.
template <typename T>
concept PageModel = requires(T& model, int width, const chrome::FooterRenderer& footer,
                             const terminalui::Msg& msg) {
  { model.Keys(width, footer) } -> std::convertible_to<std::string>;
  { model.PageWithFooter(footer) } -> std::convertible_to<chrome::Page>;
  model.SetSize(width, width);
  { model.Update(msg) } -> std::same_as<terminalui::Cmd>;
};

// The screen of a page model: Keys and Page call the model's Keys and
// PageWithFooter, Input its Update, Resize its SetSize; Draw is unset.
template <PageModel T>
Screen BindPage(T& model) {
  Screen s;
  s.Keys = [&model](int width, const chrome::FooterRenderer& footer) -> std::string {
    return model.Keys(width, footer);
  };
  s.Page = [&model](const chrome::FooterRenderer& footer) -> chrome::Page {
    return model.PageWithFooter(footer);
  };
  s.Input = [&model](const terminalui::Msg& msg) -> terminalui::Cmd { return model.Update(msg); };
  s.Resize = [&model](int width, int height) { model.SetSize(width, height); };
  return s;
}

}  // namespace veltra::terminalclient
