// Which recovery action an interrupted paid request offers once the backend
// has been asked about it. Anything short of a clear answer offers nothing:
// clearing a request that is still running could charge the user twice.

import type { InterruptedRequest, OperationCheck } from '../services/records';

export type RecoveryDecision = 'release' | 'confirm-abandon' | null;

export function requestIsActive(request: InterruptedRequest, check: OperationCheck | undefined): boolean {
  return request.active === true || check?.active === true;
}

export function recoveryDecision(request: InterruptedRequest, check: OperationCheck | undefined): RecoveryDecision {
  if (!check || check.operation_hash !== request.operation_hash) return null;
  if (request.active !== false || request.eligible !== true) return null;
  if (check.active === true || check.eligible === false || check.can_release !== true) return null;
  const status = check.server_status;
  if (status === 'settled' && check.requires_abandon_confirmation === true) return 'confirm-abandon';
  if ((status === 'not_found' || status === 'released') && check.requires_abandon_confirmation === false) {
    return 'release';
  }
  return null;
}

// Journal entries that can be shown and keyed; anything else is left out.
export function readRequests(list: unknown): InterruptedRequest[] {
  if (!Array.isArray(list)) return [];
  return list.filter(
    (entry): entry is InterruptedRequest =>
      typeof entry === 'object' && entry !== null && typeof entry.operation_hash === 'string' && entry.operation_hash !== '',
  );
}
