// The dashboard's prerequisite: whether the Docker engine answers.
import { ref } from 'vue'
import { useStore } from 'vuex'
import { callResult } from '../../bridge'

export function useDockerCheck(unmounted) {
  const store = useStore()
  const dockerEnabled = ref(false)

  // The stored password when there is one: the check runs the engine through sudo.
  async function refresh() {
    const result = await callResult('SimpleDetectionDocker', store.getters.adminPasswordState)
    if (unmounted.aborted) return
    dockerEnabled.value = result.ok && result.value === true
  }

  return { dockerEnabled, refresh }
}
