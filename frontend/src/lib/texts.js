// Texts that are the same in every language and so stay outside the catalogues.
export const FIXED_TEXTS = Object.freeze({
  documentTitle: 'bsp',
  flagDownloaded: 'Downloaded',
  flagBuilt: 'Built',
  cacheDownloadCompleted: 'Download completed',
  diskSpaceNoteStart: 'System requires up to ',
  diskSpaceNoteEnd: ' of available disk space during setup.',
  updateConfirm: '系統將會關閉主程式並進行更新，是否確定？',
  dockerCardTitle: 'Docker',
  diskSelectPlaceholder: 'Select',
})
