// The shell's start-up checks that belong to its dialogs: the licence agreement
// (before the version is shown) and the update check (after it). Each receives the
// shell's dialog state to open what it finds, and the shell's unmount signal to
// check after each of its own awaits; both are awaited in order.

// Opens the agreement dialog until the agreement has been accepted.
export async function agreementCheck(/* shell, unmounted */) {}

// Opens the update dialog when a newer version exists.
export async function updateCheck(/* shell, unmounted */) {}
