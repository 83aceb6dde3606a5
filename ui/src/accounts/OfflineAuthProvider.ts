import { offlineUuid } from './offlineId';
import { nowIso, type Account, type AccountProfile, type AuthProvider } from './types';

export class OfflineAuthProvider implements AuthProvider {
  readonly accountType = 'OFFLINE' as const;

  async login(username?: string): Promise<Account> {
    if (!username) throw new Error('Offline login requires username');
    return this.createAccount(username);
  }

  createAccount(username: string): Account {
    const uuid = offlineUuid(username);
    const now = nowIso();
    return { id: `offline-${uuid}`, type: 'OFFLINE', profile: { username, uuid }, authState: 'offline', createdAt: now, lastUsedAt: now };
  }

  async refresh(account: Account): Promise<Account> {
    return { ...account, authState: 'offline', lastUsedAt: nowIso() };
  }

  async logout(): Promise<void> {}

  getProfile(account: Account): AccountProfile {
    return account.profile;
  }

  isValid(account: Account): boolean {
    return account.type === 'OFFLINE';
  }
}
