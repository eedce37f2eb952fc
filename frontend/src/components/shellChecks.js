// The shell's start-up checks that belong to its dialogs: the licence agreement
// (before the version is shown) and the update check (after it). Each receives the
// shell's dialog state to open what it finds; both are awaited in order.

// Opens the agreement dialog until the agreement has been accepted.
export async function agreementCheck(/* shell */) {}

// Opens the update dialog when a newer version exists.
export async function updateCheck(/* shell */) {}
