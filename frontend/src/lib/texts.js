// Texts that are the same in every language and so stay outside the catalogues.
export const FIXED_TEXTS = Object.freeze({
  documentTitle: 'bsp',
  flagDownloaded: 'Downloaded',
  flagBuilt: 'Built',
  cacheDownloadCompleted: 'Download completed',
  diskSpaceNoteStart: 'System requires up to ',
  diskSpaceNoteEnd: ' of available disk space during setup.',
  dockerCardTitle: 'Docker',
  diskSelectPlaceholder: 'Select',
})
