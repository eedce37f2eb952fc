// The footer buttons of the pages' dialogs, as `actions` of the dialog frame
// ({ name, text, type, disabled }; `name` is also the button's test mark).

// "Cancel" (`<name>-cancel`) and the button that goes on (`<name>-<yes>`, primary).
export function choiceActions(name, cancelText, yes, yesText, disabled = false) {
  return [
    { name: `${name}-cancel`, text: cancelText },
    { name: `${name}-${yes}`, text: yesText, type: 'primary', disabled },
  ]
}
