// The dashboard's prerequisite: whether the Docker engine answers, and, when the
// client is installed but its engine is not running, the client's own reason (so
// the card does not offer to install what is there).
import { ref } from 'vue'
import { useStore } from 'vuex'
import { callResult } from '../../bridge'
import { DOCKER, dockerReasonFrom, dockerStateFrom } from '../../lib/buildPage'

export function useDockerCheck(unmounted) {
  const store = useStore()
  const dockerEnabled = ref(false)
  const dockerStopped = ref('')

  // The stored password when there is one: the check runs the engine through sudo.
  async function refresh() {
    const result = await callResult('DockerEngineState', store.getters.adminPasswordState)
    if (unmounted.aborted) return
    const state = result.ok ? dockerStateFrom(result.value) : DOCKER.ERROR
    dockerEnabled.value = state === DOCKER.FOUND
    dockerStopped.value = state === DOCKER.NOT_RUNNING ? dockerReasonFrom(result.value) || ' ' : ''
  }

  return { dockerEnabled, dockerStopped, refresh }
}
