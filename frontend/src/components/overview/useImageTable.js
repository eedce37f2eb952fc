// The dashboard's image table: its query (filters, keyword, sort, page) and the
// rows of the current page.
import { computed, onBeforeUnmount, reactive, ref, watch } from 'vue'
import { callResult } from '../../bridge'
import { canGoTo, initialQuery, listArguments, nextSort, readListAnswer, sameRows } from '../../lib/imageTable'

const SEARCH_DELAY_MS = 500
// The selectors treat "" as nothing chosen; "All" is shown under a word of its own.
export const ALL = '*'

export function useImageTable(unmounted) {
  const query = reactive(initialQuery())
  const rows = ref([])
  let searchTimer = null

  async function load() {
    const args = listArguments(query)
    const result = await callResult('GetBspImageList', ...args)
    if (unmounted.aborted || !result.ok) return
    const read = readListAnswer(result.value, args[1])
    if (!read) return
    if (!sameRows(rows.value, read.rows)) rows.value = read.rows
    if (read.pageCount !== undefined) query.pageCount = read.pageCount
  }

  const choice = (field) => computed({ get: () => query[field] || ALL, set: (v) => (query[field] = v === ALL ? '' : v) })
  const source = choice('source')
  const status = choice('status')

  // The list is asked for once typing pauses.
  function setKeyword(value) {
    query.keyword = value
    clearTimeout(searchTimer)
    searchTimer = setTimeout(load, SEARCH_DELAY_MS)
  }

  function setPageSize(size) {
    query.pageSize = size
  }

  watch(() => [query.pageSize, query.source, query.status], load)

  function sortBy(column) {
    Object.assign(query, nextSort(query, column))
    load()
  }

  function goTo(page) {
    if (!canGoTo(query, page)) return
    query.page = page
    load()
  }

  onBeforeUnmount(() => clearTimeout(searchTimer))

  return { query, rows, source, status, load, setKeyword, setPageSize, sortBy, goTo }
}
