import { describe, expect, it } from 'vitest'
import { choiceActions } from './dialogs'

describe('dialog footers', () => {
  it('a choice: Cancel first, then the primary button, disabled when told', () => {
    expect(choiceActions('token', 'Cancel', 'yes', 'Yes', true)).toEqual([
      { name: 'token-cancel', text: 'Cancel' },
      { name: 'token-yes', text: 'Yes', type: 'primary', disabled: true },
    ])
    expect(choiceActions('terminal', 'Abbrechen', 'execute', 'Starten')[1]).toEqual({ name: 'terminal-execute', text: 'Starten', type: 'primary', disabled: false })
  })
})
