// Records the desktop program answers with, as far as the views read them.

export interface AccountUser {
  email?: string | null;
  email_verified?: boolean;
  [field: string]: unknown;
}

export interface AccountStatus {
  configured: boolean;
  backend_url: string | null;
  authenticated: boolean;
  user: AccountUser | null;
  balance: unknown;
  message?: string;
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
