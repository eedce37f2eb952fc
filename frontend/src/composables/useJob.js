// What the job pages (download, build, flash) share: the view a job's progress
// records move (`reduce`), its log lines in a `LogPanel`, the channels both come
// on, the password asked before a start, the question before a cancel (Back
// while running asks it too, and leaves once the cancel has answered), and the
// opening by the route the page was reached from. Each page names its job: the
// operation it starts, how it is cancelled, what its records mean.
import { computed, onMounted, ref } from 'vue'
import { useRouter } from 'vue-router'
import { useStore } from 'vuex'
import { useI18n } from 'vue-i18n'
import { callResult, useChannels } from '../bridge'
import { useUnmountSignal } from './useUnmountSignal'
import { useConfirm } from './useConfirm'
import { feedLog, reloadLog } from '../lib/logFeed'
import { JOB, jobPhase, mountPlan } from '../lib/jobs'

// The job's names and the flow's action, taken once, when the page is created:
// `derive(product, action)` names the job after the product chosen. A page that
// makes the image (`ownsFolder`) records its folder in the product.
export function useJobNames(derive, { ownsFolder = false } = {}) {
  const store = useStore()
  const action = store.getters.actionState
  const names = derive(store.getters.productState, action)
  if (ownsFolder) store.commit('SET_PRODUCT', { ...store.getters.productState, buildFolder: names.folder })
  return { names, action }
}

// `options`:
// - `action`: what the page emits on mount (the shell marks its step);
// - `names`: the job's names (`folderPath`, `logFile`, `folder`, `marker`);
// - `initial`, `reduce(view, record)`, `progressChannel`: the view and its records;
// - `logs`: { channel: source } of the log lines; `feed(items, payload, source)`
//   and `reload(fileText, source)` when a page reads its lines otherwise;
// - `channels`: further { channel: handler };
// - `logFileOf()`: the log file the job panel's labelled button opens whole (none
//   unless given);
// - `statusTextOf(status, t)`: the status line's text of the view's `status`
//   (a catalogue key, or the job's own words);
// - `cancelledOf(view)`: whether the job ended because the user stopped it (the
//   log panel then does not mark the job's echo of that cancel as an error);
// - `stateOf(view)`: the job's state (JOB), `idleShowsProgress`: whether the
//   panel shows the progress bar before the job has started; `cancel()`: the
//   job's cancel operation;
// - `panelLog`: whether the job panel offers its log file's buttons; `titleOf(view)`:
//   the catalogue key of the page's title; `stateAttribute`: the page's mark that
//   carries the job state;
// - `steps`: the page's step buttons ({ back, next, backRoute } of `stepButtons`
//   in lib/flows.js) when it leads on to the flash page;
// - `questions`: the texts of the cancel question (`cancel`) and of the question
//   before an image is made again (`override`), as `texts()` of `useConfirm`.
export function useJob(options) {
  const { action, emit, names, initial, reduce, progressChannel, logs = {}, channels = {}, cancel, questions = {} } = options
  const { stateOf = (view) => view.job, idleShowsProgress = true, feed = feedLog, reload = reloadLog } = options
  const { statusTextOf = (status, t) => (status.key ? t(status.key) : status.text) } = options
  const { logFileOf = () => '', cancelledOf = () => false } = options
  const { panelLog = true, titleOf = (view) => view.title, stateAttribute = 'data-job', steps } = options
  const store = useStore()
  const router = useRouter()
  const { t } = useI18n()
  const unmounted = useUnmountSignal()

  const product = () => store.getters.productState
  const password = () => store.getters.adminPasswordState

  const view = ref(initial)
  const logItems = ref([])
  const logPanel = ref(null)
  const passwordOpen = ref(false)
  const cancelQuestion = useConfirm(questions.cancel)
  const overrideQuestion = useConfirm(questions.override)

  const running = computed(() => stateOf(view.value) === JOB.RUNNING)
  // What the job panel shows of the state.
  const phase = computed(() => jobPhase(stateOf(view.value), idleShowsProgress))
  const statusText = computed(() => statusTextOf(view.value.status, t))
  // The properties of the page's JobScreen: its marks, title, job panel and questions.
  const panel = computed(() => ({
    name: action,
    distribution: names.distribution,
    folder: names.folderPath,
    ...(panelLog ? { logFile: names.logFile } : {}),
    logFolder: names.folderPath,
    wholeLog: logFileOf(),
    phase: phase.value,
    statusText: statusText.value,
    percent: view.value.percent,
  }))
  const screen = computed(() => ({
    class: `${action}-page`,
    'data-screen': action,
    [stateAttribute]: stateOf(view.value),
    title: titleOf(view.value) ? t(titleOf(view.value)) : '',
    panel: panel.value,
    questions: [overrideQuestion, cancelQuestion].filter((q) => q.dialog.value.name),
  }))

  const logHandlers = Object.entries(logs).map(([channel, source]) => [channel, (payload) => (logItems.value = feed(logItems.value, payload, source))])
  useChannels({
    ...channels,
    ...Object.fromEntries(logHandlers),
    [progressChannel]: (payload) => (view.value = reduce(view.value, payload)),
  })

  // True (and the prompt opens) when there is no password to start with.
  function passwordMissing() {
    if (password().trim() !== '') return false
    passwordOpen.value = true
    return true
  }

  function clearLog() {
    logItems.value = []
    logPanel.value?.reset()
  }

  async function showLogFile() {
    const answer = await callResult('ReadLogFile', names.folderPath, names.logFile)
    if (unmounted.aborted || !answer.ok) return
    logItems.value = reload(answer.value, Object.values(logs)[0])
    logPanel.value?.reset()
  }

  function askCancel() {
    cancelQuestion.ask(cancel)
  }

  function back(route) {
    if (!running.value) {
      router.push({ name: route })
      return
    }
    cancelQuestion.ask(async () => {
      await cancel()
      if (unmounted.aborted) return
      router.push({ name: route })
    })
  }

  // The properties of the page's LogPanel.
  const log = computed(() => ({ items: logItems.value, running: running.value, cancelled: cancelledOf(view.value) === true }))

  // The properties of the page's StepButtons: Continue once the image is complete.
  const stepBar = computed(() => ({
    backStep: steps?.back,
    continueStep: steps?.next,
    continueDisabled: view.value.job !== JOB.COMPLETED,
  }))
  const goBack = () => back(steps.backRoute)

  // The image is complete: the flash page takes it from the folder.
  function continueToFlash() {
    if (view.value.job !== JOB.COMPLETED) return
    store.commit('SET_PRODUCT', { ...product(), buildFolder: names.folder })
    router.push({ name: 'flash' })
  }

  // The opening of a page that starts its job: from product selection it asks
  // before an image already there is made again, from the routes in `startsFrom`
  // it starts at once, from the dashboard it shows the image's record, and
  // otherwise the image completed. `recordTitle` and `fromRecord(view, text)` give
  // the record's view, `completed(view)` the completed one. Such a page gives the
  // override question's texts (`questions.override`); its yes starts with
  // `startAfresh` where the page has one.
  function opensJob({ start, startAfresh = start, startsFrom = [], recordTitle, fromRecord, completed }) {
    const showCompleted = () => {
      view.value = completed(view.value)
      return showLogFile()
    }
    onMounted(async () => {
      emit('action', action)
      const plan = mountPlan(store.getters.lastRouteState?.name, startsFrom)
      if (plan === 'ask-override') {
        const existed = await callResult('ValidateImageExisted', product().workspace, names.marker)
        if (unmounted.aborted) return
        if (existed.ok && existed.value === true) overrideQuestion.ask(startAfresh, showCompleted)
        else start()
      } else if (plan === 'start') {
        start()
      } else if (plan === 'record') {
        view.value = { ...view.value, title: recordTitle }
        const answer = await callResult('GetBspImage', names.folder)
        if (unmounted.aborted) return
        if (answer.ok) view.value = fromRecord(view.value, answer.value)
        await showLogFile()
      } else {
        await showCompleted()
      }
    })
  }

  // The opening of a page that waits for the user.
  function opensIdle() {
    onMounted(() => emit('action', action))
  }

  return {
    unmounted,
    store,
    router,
    t,
    product,
    password,
    view,
    logItems,
    logPanel,
    passwordOpen,
    cancelQuestion,
    overrideQuestion,
    running,
    statusText,
    screen,
    passwordMissing,
    clearLog,
    showLogFile,
    askCancel,
    back,
    continueToFlash,
    stepBar,
    log,
    goBack,
    opensJob,
    opensIdle,
  }
}
