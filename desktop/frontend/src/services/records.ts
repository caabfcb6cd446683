// Records the desktop program answers with, as far as the views read them.

export interface AccountUser {
  id?: string | number | null;
  email?: string | null;
  email_verified?: boolean;
  [field: string]: unknown;
}

// An amount of microcredits as the backend writes it: a number, or a text of
// 1 to 19 digits for amounts a double cannot hold.
export type Microcredits = number | string;

export interface UsageWindow {
  name?: string | null;
  duration_seconds?: number | null;
  available_microcredits?: Microcredits | null;
  quota_microcredits?: Microcredits | null;
  period_end?: string | null;
  reset_mode?: string | null;
}

export interface AccountPlan {
  id?: string | number | null;
  title?: string | null;
  starts_at?: string | null;
  expires_at?: string | null;
  cancelled_at?: string | null;
  base_available_microcredits?: Microcredits | null;
  available_microcredits?: Microcredits | null;
  quota_microcredits?: Microcredits | null;
  period_end?: string | null;
  reset_seconds?: number | null;
  allowed_models?: unknown[] | null;
  usage_windows?: unknown[] | null;
}

// The credit and plan record of the account; every field may be missing or
// malformed, so the views read each one defensively.
export interface AccountUsage {
  available_microcredits?: Microcredits | null;
  held_microcredits?: Microcredits | null;
  balance_microcredits?: Microcredits | null;
  subscription_available_microcredits?: Microcredits | null;
  subscriptions?: unknown[] | null;
  [field: string]: unknown;
}

export interface AccountStatus {
  configured: boolean;
  backend_url: string | null;
  authenticated: boolean;
  user: AccountUser | null;
  balance: AccountUsage | null;
  message?: string;
}

// A paid request that was interrupted, from the local request journal.
export interface InterruptedRequest {
  operation_hash: string;
  scope: string;
  request_id?: string | null;
  state: string;
  active: boolean;
  eligible: boolean;
  [field: string]: unknown;
}

// The backend's answer about one interrupted request.
export interface OperationCheck {
  operation_hash: string;
  local_state?: string | null;
  server_status?: string | null;
  active?: boolean;
  eligible?: boolean;
  can_release?: boolean;
  requires_abandon_confirmation?: boolean;
}

export interface Workspace {
  id: number;
  name: string;
  created_at: string;
}

export interface WorkspaceCatalogChange {
  id: number;
  previous_name: string;
  name: string | null;
}

// A folder of a workspace, as `add_root` and `list_roots` answer.
export interface WorkspaceRoot {
  id: number;
  workspace_id: number;
  path: string;
  added_at: string;
}

// A folder pointed at its new place, as `move_root` answers: the same root
// with its index, or a new one to index when the files there differ.
export interface MovedRoot {
  root: WorkspaceRoot;
  kept_index: boolean;
}

// The totals of one finished scan of a workspace's folders.
export interface ScanTotals {
  considered: number;
  indexed: number;
  unchanged: number;
  skipped: number;
  errors: number;
  fts_total: number;
}
