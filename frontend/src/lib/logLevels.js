// How a job log line reads: an error, a warning or neither, by the tags the
// scripts and the program write ("[ERROR]", "[Error]", "ERROR:", "[WARN]",
// "[WARNING]", "WARNING:"), a cancel's own echo not counting as an error; and the first error line of a log, which names
// what went wrong better than the job's own exit status.

// A job log line starts with its time in brackets; the script's text follows.
const STAMP = /^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] /

const ERROR = /(^|\s)(\[ERROR\]|\[Error\]|ERROR:)/
const WARNING = /(^|\s)(\[WARN\]|\[WARNING\]|WARNING:)/

// The line without its time stamp.
export const withoutStamp = (line) => String(line ?? '').replace(STAMP, '')

// The job's own failure line that only repeats a cancel: the transfer's end
// after the user stopped it, "[ERROR] Download Failed:context canceled".
const CANCEL_ECHO = /:\s*context canceled$/

// With `cancelled` (the job ended because the user stopped it), the failure line
// that only repeats that cancel reads as a plain line: the cancel is no error.
export function lineLevel(line, { cancelled = false } = {}) {
  const text = withoutStamp(line)
  if (ERROR.test(text)) return cancelled && CANCEL_ECHO.test(text.trimEnd()) ? '' : 'error'
  if (WARNING.test(text)) return 'warning'
  return ''
}

// The first error line of a log's text (or list of lines), without its stamp;
// "" when there is none. The program's own closing line about the script's exit
// says less than the script's own error, so it is taken only when nothing else is.
const EXIT_LINE = /Error during command execution|exit status \d+/

export function firstErrorLine(log) {
  const lines = Array.isArray(log) ? log : String(log ?? '').split('\n')
  let fallback = ''
  for (const raw of lines) {
    const line = withoutStamp(String(raw).replace(/\r$/, '')).trim()
    if (lineLevel(line) !== 'error') continue
    if (!EXIT_LINE.test(line)) return line
    if (!fallback) fallback = line
  }
  return fallback
}
